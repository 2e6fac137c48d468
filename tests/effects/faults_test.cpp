// Where formulatint's check places each fault: the rows of the texts it is
// in and its line and column, which a program shows beside the texts (the
// playground marks them), must be the ones the message tells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/effect.h"
#include "effects/formulatint_check.h"
#include "engine.h"

namespace planefx::host {
namespace {

std::string option_of(const Param& row) { return "--" + std::string(row.name); }

struct Place {
    std::vector<std::string> rows;
    int line, column;
};

TEST(FormulatintFaults, PlaceOfEachFaultIsTheMessagesOwn) {
    const struct {
        const char *red, *green, *blue;
        std::vector<Place> faults;
    } cases[] = {
        {"r", "g", "b", {}},
        {"r+", "g", "b", {{{"red"}, 1, 3}}},
        {"r", "g\ng*", "b", {{{"green"}, 2, 3}}},
        // Equal texts are told once, under all their rows.
        {"(", "(", "b", {{{"red", "green"}, 1, 2}}},
        {"r", "g", "  \n", {{{"blue"}, 1, 1}}},
        // Columns count characters, not bytes: 'é' is two bytes.
        {"r", "g", "b+\xC3\xA9", {{{"blue"}, 1, 3}}},
        {"r", "g*nothing", "b", {{{"green"}, 1, 3}}},
        {"abcdefghijklmnopqrstuvwxyzabcdefg=1", "g", "b", {{{"red"}, 1, 1}}},
        {"r+", "g+", "b+", {{{"red"}, 1, 3}, {{"green"}, 1, 3}, {{"blue"}, 1, 3}}},
    };
    const Effect& effect = *find_effect("formulatint");
    for (const auto& c : cases) {
        std::vector<Value> values(effect.params.size());
        values[row_index(effect.params, "red")] = parse_value(effect.params[0], c.red);
        values[row_index(effect.params, "green")] = parse_value(effect.params[1], c.green);
        values[row_index(effect.params, "blue")] = parse_value(effect.params[2], c.blue);
        formulatint::Engine engine{};
        const std::vector<FormulatintFault> faults = formulatint_faults(engine, values, option_of);
        SCOPED_TRACE(std::string(c.red) + " | " + c.green + " | " + c.blue);
        ASSERT_EQ(faults.size(), c.faults.size());
        for (std::size_t i = 0; i < faults.size(); ++i) {
            const FormulatintFault& f = faults[i];
            std::vector<std::string> rows;
            std::string options;
            for (const Param* row : f.rows) {
                rows.push_back(row->name);
                options += (options.empty() ? "--" : " and --") + std::string(row->name);
            }
            EXPECT_EQ(rows, c.faults[i].rows);
            EXPECT_EQ(f.line, c.faults[i].line);
            EXPECT_EQ(f.column, c.faults[i].column);
            const std::string told =
                options + ", line " + std::to_string(f.line) + ", column " + std::to_string(f.column) + ": ";
            EXPECT_EQ(f.message.substr(0, told.size()), told) << f.message;
        }
    }
}

}  // namespace
}  // namespace planefx::host
