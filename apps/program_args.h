// The command line of every program of the project, through one parser
// (CLI11): --help and --version everywhere, and the same short error for an
// unknown option or subcommand, a missing value, a value that is not a
// number or one out of range: "PROGRAM: what was wrong", then where the
// usage is, exit status 2.
#pragma once

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

#include "platform/host_address.h"

#ifndef QUORIN_VERSION
#define QUORIN_VERSION "unknown"
#endif

namespace progargs {

// --version prints "NAME VERSION"; --help the options (CLI11's own).
inline void standard(CLI::App& app) {
    app.set_version_flag("--version", app.get_name() + " " + QUORIN_VERSION,
                         "print the version and exit");
}

namespace detail {

template <class T>
std::string show(T v) {
    std::ostringstream out;
    if constexpr (std::is_floating_point_v<T>) {
        out.precision(15);
    }
    out << v;
    return out.str();
}

// Whether `text` is a number at all, as strtod reads one (the whole text).
inline bool readsAsNumber(const std::string& text, double& d) {
    char* end = nullptr;
    d = std::strtod(text.c_str(), &end);
    return !text.empty() && end != text.c_str() && *end == '\0';
}

}  // namespace detail

// The check of every number option: the text must be a number of the
// option's type T (read exactly as the option itself reads it, so whatever
// passes converts) and lie in [min, max]. What is wrong is said by name:
//   "not a number: abc"
//   "not a whole number: 1.5"             (an integer option)
//   "not a finite number: nan"            (a floating-point option: NaN and
//                                          the infinities, "1e999" among them)
//   "not in the range 1 to 100000: 0"     (also a negative value for an
//                                          unsigned option)
// CLI::Range alone reports a word that is no number as "not in range" and
// lets NaN through (no comparison with it is ever true).
template <class T>
CLI::Validator number(T min = std::numeric_limits<T>::lowest(),
                      T max = std::numeric_limits<T>::max()) {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    const std::string range = "in the range " + detail::show(min) + " to " + detail::show(max);
    // The help shows it after the type: "INT:[1, 100000]".
    const std::string shown = "[" + detail::show(min) + ", " + detail::show(max) + "]";
    CLI::Validator v(
        [min, max, range](std::string& given) -> std::string {
            // An empty value is shown as such, not as nothing after the colon.
            const std::string text = given.empty() ? "\"\"" : given;
            T value{};
            const bool converted = CLI::detail::lexical_cast(given, value);
            double d = 0.0;
            const bool isNumber = detail::readsAsNumber(given, d);
            if constexpr (std::is_floating_point_v<T>) {
                if (!converted || !isNumber) return "not a number: " + text;
                if (!std::isfinite(value) || !std::isfinite(d)) {
                    return "not a finite number: " + text;
                }
            } else {
                if (!isNumber) return "not a number: " + text;
                if (!std::isfinite(d) || d != std::trunc(d)) return "not a whole number: " + text;
                const std::size_t first = given.find_first_not_of(" \t");
                const bool negative = first != std::string::npos && given[first] == '-';
                if (!converted || (std::is_unsigned_v<T> && negative)) {
                    // A whole number the type cannot hold, or one written as
                    // the integer reader does not take it ("1e3").
                    if (d >= static_cast<double>(min) && d <= static_cast<double>(max)) {
                        return "not a whole number in digits: " + text;
                    }
                    return "not " + range + ": " + text;
                }
            }
            if (value < min || value > max) return "not " + range + ": " + text;
            return std::string();
        },
        shown);
    return v;
}

// The range check of the floating-point options: number<double>(min, max).
inline CLI::Validator finiteRange(double min, double max) {
    return number<double>(min, max);
}

// An integer option's range: number<T>(min, max).
template <class T>
CLI::Validator range(T min, T max) {
    return number<T>(min, max);
}

// A controller's address: a dotted IPv4 address, or a host name resolved to
// its IPv4 address here (platform/host_address.h); the option then holds the
// dotted address. A name that does not resolve is refused with the
// resolver's reason ("cannot resolve no-such-host.invalid: Name or service
// not known").
inline CLI::Validator hostAddress() {
    CLI::Validator v(
        [](std::string& text) -> std::string {
            unsigned char ip[4];
            std::string why;
            if (!qp::resolveIPv4(text, ip, &why)) return why;
            text = qp::dottedIPv4(ip);
            return std::string();
        },
        "HOST");
    return v;
}

// Parses; -1 when the program goes on, else the exit status: 0 after --help
// or --version (printed on standard output), 2 after an error (one line on
// standard error, and where the usage is). A word where a subcommand is
// required is named: "unknown subcommand: WORD".
inline int parse(CLI::App& app, int argc, const char* const* argv) {
    const auto usage = [&app](const std::string& why) {
        std::fprintf(stderr, "%s: %s\nusage: %s --help\n", app.get_name().c_str(), why.c_str(),
                     app.get_name().c_str());
        return 2;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s %s\n", app.get_name().c_str(), QUORIN_VERSION);
        return 0;
    } catch (const CLI::RequiredError& e) {
        if (app.get_require_subcommand_min() > 0 && app.get_subcommands().empty()) {
            // The first word left over stands where the subcommand goes.
            const std::vector<std::string> rest = app.remaining();
            if (!rest.empty() && !rest[0].empty() && rest[0][0] != '-') {
                return usage("unknown subcommand: " + rest[0]);
            }
            return usage("no subcommand given");
        }
        return usage(e.what());
    } catch (const CLI::ParseError& e) {
        return usage(e.what());
    }
    return -1;
}

}  // namespace progargs
