/* A second, generated parser of the expression grammar, for the tests only:
 * the productions and the precedence table as they stand in the language's
 * description, turned into an automaton by the parser generator. It shares
 * the module's scanner and symbol table, so any difference between the two
 * parsers shows in values, variables, rnd draws or the tokens read. */

/* Ahead of the generator's own macros, which rename yylex and yylval. */
%code top {
#include "formulatint_internal.h"
}

%code requires {
#include "formulatint_internal.h"
}

%code provides {
/* Parses text like pParseString, but with the generated automaton: returns
 * the last completed value, stores the parse result (0 accepted, 1
 * abandoned) in *result and the number of reported errors in *errors. */
double reference_parse_string(const char* text, int* result, int* errors);
}

%code {
#include <math.h>

int ref_lex(void);
void ref_error(const char*);

/* The module's fixed stack: pushing into the last of 2048 entries stops. */
#define YYINITDEPTH 2048
#define YYMAXDEPTH 2048
}

%define api.prefix {ref_}
%define api.value.type {formulatint::TokenValue}
%define api.token.prefix {REF_}

%token NUMBER 258 VARIABLE 259 FUNCTION 260

%right '='
%left '-' '+'
%left '*' '/'
%precedence NEG
%right '^'

/* The generated parser keeps the error count across parses; the module's
 * counts the errors of one parse. */
%initial-action { ref_nerrs = 0; }

%%

text: %empty
    | text line
    ;

line: '\n'
    | exp '\n'    { formulatint::parseRes = $1.val; }
    | error '\n'  { yyerrok; }
    ;

exp: NUMBER                   { $$.val = $1.val; }
   | VARIABLE                 { $$.val = $1.tptr->value.var; }
   | VARIABLE '=' exp         { $$.val = $3.val; $1.tptr->value.var = $3.val; }
   | FUNCTION '(' exp ')'     { $$.val = $1.tptr->value.fnctptr($3.val); }
   | exp '+' exp              { $$.val = formulatint::add($1.val, $3.val); }
   | exp '-' exp              { $$.val = $1.val - $3.val; }
   | exp '*' exp              { $$.val = formulatint::multiply($1.val, $3.val); }
   | exp '/' exp              { $$.val = $1.val / $3.val; }
   | '-' exp  %prec NEG       { $$.val = -$2.val; }
   | exp '^' exp              { $$.val = pow($1.val, $3.val); }
   | '(' exp ')'              { $$.val = $2.val; }
   ;

%%

/* From here on yylex and yylval are the module's. */
#undef yylex
#undef yylval

int ref_lex(void) {
    int token = formulatint::yylex();
    ref_lval = formulatint::yylval;
    return token;
}

void ref_error(const char*) {}

double reference_parse_string(const char* text, int* result, int* errors) {
    formulatint::parseWorkStr = text;
    int r = ref_parse();
    *result = r == 0 ? 0 : 1; /* 2, the exhausted stack, abandons too */
    *errors = ref_nerrs;
    return formulatint::parseRes;
}
