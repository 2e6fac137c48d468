#include "saved_engine.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "formulatint_internal.h"

namespace formulatint {

namespace {

// The layout, every number little-endian whatever the machine:
//   kStateMagic, u32 version, u32 payload length, the payload,
//   u64 FNV-1a of all the bytes before it.
// The payload:
//   u8 set_up, u8 records, i16 parse_error, i32 lookahead, i32 error_count,
//   f64 last_result, u32 random_state,
//   u8 token kind (0 a number, 1 a record), then f64 the number or u8 the record,
//   per record in the order made: u8 name length, the name, u8 kind
//   (0 variable, 1 function), u8 assigned, f64 value (0 for a function).
// A function's record keeps no value: the built-in of its name is its value.
constexpr std::size_t kHeader = kStateMagic.size() + 4 + 4;
constexpr std::size_t kChecksum = 8;

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    return h;
}

class Writer {
public:
    void u8(unsigned v) { out.push_back(static_cast<char>(v & 0xff)); }
    void u16(std::uint16_t v) { number(v, 2); }
    void u32(std::uint32_t v) { number(v, 4); }
    void u64(std::uint64_t v) { number(v, 8); }
    void f64(double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        u64(b);
    }
    void bytes(std::string_view s) { out.append(s); }
    std::string out;

private:
    void number(std::uint64_t v, int size) {
        for (int i = 0; i < size; ++i) u8(static_cast<unsigned>(v >> (8 * i)));
    }
};

// Reads what Writer wrote; past the end every read fails and gives 0.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    unsigned u8() { return static_cast<unsigned>(number(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(number(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    std::uint64_t u64() { return number(8); }
    double f64() {
        const std::uint64_t b = u64();
        double v;
        std::memcpy(&v, &b, sizeof v);
        return v;
    }
    std::string_view bytes(std::size_t n) {
        if (n > in_.size() - at_) return ok_ = false, std::string_view{};
        const std::string_view s = in_.substr(at_, n);
        at_ += n;
        return s;
    }
    bool ok() const { return ok_; }
    bool at_end() const { return at_ == in_.size(); }

private:
    std::uint64_t number(int size) {
        const std::string_view s = bytes(static_cast<std::size_t>(size));
        std::uint64_t v = 0;
        for (int i = 0; i < static_cast<int>(s.size()); ++i)
            v |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
        return v;
    }
    std::string_view in_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// The record whose address the token value's bits are, as clone() takes it.
int token_record(const Engine& e) {
    for (int i = 0; i < e.records_used; ++i)
        if (e.token_value.tptr == &e.records[i]) return i;
    return -1;
}

bool is_name(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || name.size() > static_cast<std::size_t>(kNameMax) || !letter(name[0])) return false;
    for (const char c : name)
        if (!letter(c) && !digit(c)) return false;
    return true;
}

// The payload into a fresh engine: false for one no engine reaches.
bool read_payload(Reader& in, Engine& e) {
    const unsigned set_up = in.u8();
    const unsigned records = in.u8();
    e.parse_error = static_cast<std::int16_t>(in.u16());
    e.lookahead = static_cast<std::int32_t>(in.u32());
    e.error_count = static_cast<std::int32_t>(in.u32());
    e.last_result = in.f64();
    e.random_state = in.u32();
    const unsigned token_kind = in.u8();
    std::uint64_t token_number = 0;
    unsigned token = 0;
    if (token_kind == 0) token_number = in.u64();
    else token = in.u8();
    if (!in.ok() || set_up > 1 || token_kind > 1 || (e.parse_error != 0 && e.parse_error != 1) || e.error_count < 0 ||
        e.lookahead < -2 || e.lookahead > TOK_FUNCTION)
        return false;
    // A fresh engine has no records; one set up has the built-in names first.
    if (set_up ? records < kBuiltinNames || records > kPoolSize : records != 0) return false;
    if (set_up) initParser(e);
    for (unsigned i = 0; i < records; ++i) {
        const std::string_view name = in.bytes(in.u8());
        const unsigned kind = in.u8();
        const unsigned assigned = in.u8();
        const double value = in.f64();
        if (!in.ok() || kind > 1 || assigned > 1 || !is_name(name)) return false;
        char copy[kNameMax + 1] = {};
        name.copy(copy, name.size());
        symrec* s = nullptr;
        if (i < kBuiltinNames) {
            // The built-in names, as this engine loads them.
            s = &e.records[i];
            if (name != s->name || (kind == 1) != (s->kind == TOK_FUNCTION)) return false;
        } else {
            if (kind != 0 || getsym(e, copy)) return false;  // only variables are made, each name once
            s = putsym(e, copy, TOK_VARIABLE);
        }
        s->assigned = assigned != 0;
        if (s->kind == TOK_VARIABLE) s->value.var = value;
        else if (value != 0.0 || !s->assigned) return false;
    }
    if (token_kind == 0) std::memcpy(&e.token_value.val, &token_number, sizeof token_number);
    else if (token < records) e.token_value.tptr = &e.records[token];
    else return false;
    e.set_up = set_up != 0;
    return in.at_end();
}

}  // namespace

std::string save_state(const Engine& engine) {
    Writer payload;
    payload.u8(engine.set_up ? 1 : 0);
    payload.u8(static_cast<unsigned>(engine.records_used));
    payload.u16(static_cast<std::uint16_t>(engine.parse_error));
    payload.u32(static_cast<std::uint32_t>(engine.lookahead));
    payload.u32(static_cast<std::uint32_t>(engine.error_count));
    payload.f64(engine.last_result);
    payload.u32(engine.random_state);
    if (const int token = token_record(engine); token >= 0) {
        payload.u8(1);
        payload.u8(static_cast<unsigned>(token));
    } else {
        payload.u8(0);
        std::uint64_t b;
        std::memcpy(&b, &engine.token_value.val, sizeof b);
        payload.u64(b);
    }
    for (int i = 0; i < engine.records_used; ++i) {
        const symrec& s = engine.records[i];
        const std::string_view name = s.name;
        payload.u8(static_cast<unsigned>(name.size()));
        payload.bytes(name);
        payload.u8(s.kind == TOK_FUNCTION ? 1 : 0);
        payload.u8(s.assigned ? 1 : 0);
        payload.f64(s.kind == TOK_FUNCTION ? 0.0 : s.value.var);
    }
    Writer w;
    w.bytes(kStateMagic);
    w.u32(kStateVersion);
    w.u32(static_cast<std::uint32_t>(payload.out.size()));
    w.bytes(payload.out);
    w.u64(fnv1a(w.out));
    return w.out;
}

bool load_state(Engine& engine, std::string_view bytes, std::string& why) {
    if (bytes.substr(0, kStateMagic.size()) != kStateMagic) {
        why = "is not an engine state of formulatint (it does not start as one)";
        return false;
    }
    Reader header(bytes.substr(kStateMagic.size()));
    const std::uint32_t version = header.u32();
    const std::uint32_t length = header.u32();
    if (!header.ok()) {
        why = "is damaged: it ends within its header";
        return false;
    }
    if (version != kStateVersion) {
        why = "is an engine state of format " + std::to_string(version) + ", and this planefx reads format " +
              std::to_string(kStateVersion) + " only";
        return false;
    }
    if (bytes.size() != kHeader + length + kChecksum) {
        why = "is damaged: it holds " + std::to_string(bytes.size()) + " bytes, where its header announces " +
              std::to_string(kHeader + std::uint64_t{length} + kChecksum);
        return false;
    }
    Reader sum(bytes.substr(kHeader + length));
    if (sum.u64() != fnv1a(bytes.substr(0, kHeader + length))) {
        why = "is damaged: its checksum does not match its contents";
        return false;
    }
    auto loaded = std::make_unique<Engine>();
    Reader payload(bytes.substr(kHeader, length));
    if (!read_payload(payload, *loaded)) {
        why = "holds an engine state that no run of formulatint leaves (written by something else?)";
        return false;
    }
    // Its own hooks and switches stay the engine's.
    loaded->diagnostic_hook = engine.diagnostic_hook;
    loaded->diagnostic_context = engine.diagnostic_context;
    loaded->replay.off = engine.replay.off;
    loaded->replay.lanes = engine.replay.lanes;
    clone(engine, *loaded);
    return true;
}

}  // namespace formulatint
