// formulatint's texts checked before they run, for every program that runs
// the effect: fxhost refuses faulty texts (or, with --allow-faulty, warns of
// them), the Python package raises ValueError (or warns), the frei0r plug-in
// passes frames unchanged. One check and one wording for all of them.
//
// A text is faulty where it would quietly give a value other than the one
// written: a line that gives no value, a text that gives none, a name that
// reads as 0 because nothing assigns it.
#pragma once

#include <string>
#include <vector>

#include "effect.h"

namespace formulatint {
struct Engine;
}

namespace planefx::host {

// One fault of the texts, in words, and what kind of fault it is, which
// decides what the texts do with it (formulatint_faults_message).
struct FormulatintFault {
    enum Kind {
        kFaultyLine,  // a line the grammar does not take, or one with a name that gets no variable
        kBlank,       // a text of blanks and empty lines only, which gives no value
        kUnassigned,  // a name that no text assigns, which reads as 0
    };
    Kind kind;
    std::string message;
    // Where it is, as the message tells it: the rows of the texts it is in
    // (equal texts are told together), and the line and column, from 1.
    std::vector<const Param*> rows;
    int line = 0, column = 0;
};

// The faults that `engine` finds in the three texts of `values` (in the
// order of formulatint's table) when it evaluates them as it would at its
// next pixel, from the state it is in: a fresh engine for a run that has
// not started, a running one for texts that change on the way. One message
// per faulty line, per blank text and per name that gets no variable or
// that no text assigns, in the order of each text:
//
//     red, line 1, column 3: unexpected end of the line; expected ...
//         r+
//           ^
//
// `option` names a row as the program's user names it ("--red" for
// fxhost). Equal texts are told once, under all their options. The engine
// is left exactly as it was.
std::vector<FormulatintFault> formulatint_faults(formulatint::Engine& engine, const std::vector<Value>& values,
                                                 std::string (*option)(const Param& row));

// The faults in one message: a heading, each fault, what the faults do
// (`running`: the texts run as they stand; else they would), and `remedy`,
// what the user can do, on the last line unless empty.
std::string formulatint_faults_message(const std::vector<FormulatintFault>& faults, bool running,
                                       const std::string& remedy);

}  // namespace planefx::host
