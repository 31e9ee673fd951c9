#pragma once

// Numbers in text another program reads or wrote: style sheets, libmpv options and commands, command
// lines, protocol fields. The C library's printf and strtod families and the streams of the global
// locale follow LC_NUMERIC, which gtk_init takes from the environment: under vi_VN they write and
// expect a decimal comma ("0,5"), which GTK's CSS parser, libmpv and servers refuse or misread. These
// never look at the locale. Numbers shown to a person follow the interface language instead
// (app/localisation/size_text.h).

#include <optional>
#include <string>
#include <string_view>

namespace plimo::kit {

// `value` with exactly `decimals` (0 to 17) digits after a point, rounded to nearest:
// (0.5, 2) → "0.50", (2.25, 0) → "2", (-1.5, 1) → "-1.5". Not finite: "inf", "-inf" or "nan".
std::string fixedNumber(double value, int decimals);

// The shortest text without an exponent that reads back as `value`: 0.35 → "0.35", 2.0 → "2",
// -0.125 → "-0.125", 1e8 → "100000000". Not finite: "inf", "-inf" or "nan".
std::string shortestNumber(double value);

// At most `digits` (1 to 17) significant digits, trailing zeros dropped, as printf's "%.<digits>g"
// writes it in the C locale: (0.6196, 3) → "0.62", (1.0, 3) → "1", (1234.5, 3) → "1.23e+03".
std::string significantNumber(double value, int digits);

// The whole of `text` as a decimal number: an optional sign, digits with an optional point and
// fraction, an optional exponent ("2.5", "-3", "+4", ".5", "1e3"); also "inf" and "nan". Nullopt for
// anything else: empty text, a comma, surrounding blanks, trailing characters, hexadecimal, and a value
// beyond a double's range ("1e999", "1e-999").
std::optional<double> parseNumber(std::string_view text);

}  // namespace plimo::kit
