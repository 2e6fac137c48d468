#include <cstring>
#include <stdexcept>

#include "effect.h"

namespace planefx::host {

extern const Effect toneshift_effect;
extern const Effect formulatint_effect;
extern const Effect lensshift_effect;
extern const Effect ringunwrap_effect;
extern const Effect mattemix_effect;

void Runner::process_rows(Frame&, int, int) { throw std::logic_error("process_rows of an effect not banded"); }

const std::vector<const Effect*>& effects() {
    static const std::vector<const Effect*> all = {&toneshift_effect, &formulatint_effect, &lensshift_effect,
                                                   &ringunwrap_effect, &mattemix_effect};
    return all;
}

const Effect* find_effect(const std::string& name) {
    for (const Effect* e : effects())
        if (name == e->name) return e;
    return nullptr;
}

void fill_block(const Effect& effect, const std::vector<Value>& values, void* block) {
    for (std::size_t i = 0; i < effect.params.size(); ++i) {
        const Param& p = effect.params[i];
        if (p.field.fill) p.field.fill(block, values[i]);
    }
}

void make_destination(Frame& frame) {
    if (!frame.destination.same_geometry(frame.source))
        frame.destination = Picture::rgb(frame.source.width(), frame.source.height(), frame.source.pitch());
    frame.result_in_destination = true;
}

void start_destination(Frame& frame, const Value& fill) {
    make_destination(frame);
    if (fill.given) frame.destination.fill(fill.colour);
    else frame.destination.copy_from(frame.source);
}

void start_destination_rows(Frame& frame, const Value& fill, int first, int count) {
    if (!frame.destination.same_geometry(frame.source) || !frame.result_in_destination)
        throw std::logic_error("a band's destination rows started before the frame's destination was made");
    // Rows with their padding, as start_destination gives the whole picture.
    const std::size_t pitch = static_cast<std::size_t>(frame.source.pitch());
    const std::size_t from = static_cast<std::size_t>(first) * pitch, bytes = static_cast<std::size_t>(count) * pitch;
    const std::uint8_t colour[3] = {fill.colour.r, fill.colour.g, fill.colour.b};
    for (int i = 0; i < 3; ++i) {
        if (fill.given) std::memset(frame.destination.plane(i) + from, colour[i], bytes);
        else std::memcpy(frame.destination.plane(i) + from, frame.source.plane(i) + from, bytes);
    }
}

}  // namespace planefx::host
