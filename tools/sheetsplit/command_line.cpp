/*
 * Turns the argument list into a CommandLine, or into one line saying what is wrong with the first
 * bad argument. A constant table gives each option its names, whether it takes a value, and a
 * handler that checks the value and stores it. ParseCommandLine splits an argument into option and
 * value, looks the option up and lets its handler write into the result; the handler's answer
 * becomes the parse error, and a non-empty one ends the loop. Options act in the order given, so a
 * repeated value option keeps its last value.
 */
#include "tools/sheetsplit/command_line.h"

#include <cstdlib>
#include <cstring>

namespace sheetsplit {
namespace {

// The defaults, ranges and exit statuses here are plain text, tied to nothing in the code, so a
// change to one of them has to be made here as well. 130 and 143 are 128 plus SIGINT (2) and
// SIGTERM (15).
constexpr const char* kUsage =
    "usage: sheetsplit [options] SCAN|FOLDER...\n"
    "Finds the photographs on each scanned sheet and writes each one, cropped and\n"
    "level, into the output folder as <scan>-01.png, <scan>-02.png, ... A run that\n"
    "was stopped is finished by the same command: scans already done are skipped.\n"
    "\n"
    "  -o, --out DIR        folder for the photographs (default: the current folder)\n"
    "  -f, --format F       png (default), jpeg or tiff\n"
    "      --quality N      JPEG quality, 1 to 100 (95)\n"
    "  -r, --recursive      take the image files in subfolders of a folder too\n"
    "      --flat           every photograph straight into the output folder; by\n"
    "                       default a folder's subfolders are mirrored in it\n"
    "  -j, --jobs N         scans at a time, each in a process of its own (one a core)\n"
    "      --overwrite      redo every scan, replacing its files and removing those\n"
    "                       of an earlier run of it that are not written again\n"
    "      --wait           wait for another sheetsplit writing into the output\n"
    "                       folder instead of refusing\n"
    "      --preview PATH   write the outlines found, drawn on the scan, as PNG; with\n"
    "                       several scans PATH must be a folder\n"
    "      --review PATH    write one HTML page showing every scan with its outlines\n"
    "                       and photographs, failures and prints to check first\n"
    "      --report json    print what was found and written as JSON\n"
    "  -q, --quiet          no progress, no listing, no summary: errors only\n"
    "      --keep-open      run the plug-in's extract mode: the photographs stay open\n"
    "                       in the host and are listed, nothing is saved\n"
    "      --alt            hold the Alt key: the largest photograph only\n"
    "      --working-size PX  longest side of the copy photographs are found on (1000)\n"
    "      --contrast N     how far from the sheet's colour, in noise spreads, counts\n"
    "                       as photograph (5)\n"
    "      --min-area F     smallest photograph as a share of the sheet (0.004)\n"
    "      --max-pixels N   largest page accepted, in pixels (300000000)\n"
    "  -h, --help           this text\n"
    "      --version        the program's version\n"
    "Exit status: 0 all scans done, 1 some failed, 2 bad usage, 130 or 143 when\n"
    "stopped by SIGINT or SIGTERM.\n";

// Takes the number only if strtod used up the whole text and the value lies in [lo, hi]; otherwise
// `out` keeps what it had.
bool ParseNumber(const std::string& text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // An empty text has to be refused by itself: strtod gives 0 for it with `end` on the terminator,
  // which a range starting at 0 would accept. The range test is written as a negated "inside"
  // because every comparison with NaN is false, so "nan" is refused too.
  if (text.empty() || *end != '\0' || !(value >= lo && value <= hi)) return false;
  *out = value;
  return true;
}

// Digits only, checked before the conversion, so a sign, a point, a blank or an exponent is
// refused: "1e3" fails here though ParseNumber would read it as 1000. A double holds whole numbers
// exactly up to 2^53, far above the largest limit used below, 1e12.
bool ParseWhole(const std::string& text, double lo, double hi, double* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  return ParseNumber(text, lo, hi, out);
}

// Each handler reads the option's value, if it takes one, and says what is
// wrong with it; an empty answer accepts it.
using Handler = std::string (*)(CommandLine&, const std::string& value);

// `takesValue` decides whether the parser may use up the next argument; when it is false, the
// handler is called with an empty string and ignores it.
struct Option {
  const char* name;  // without the dashes
  char letter;       // the short form, or 0
  bool takesValue;
  Handler handle;
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointer
// Handler. Each one checks before it stores, so a refused value leaves the CommandLine as it was.
const Option kOptions[] = {
    {"out", 'o', true,
     [](CommandLine& c, const std::string& v) -> std::string {
       if (v.empty()) return "--out needs a folder";
       c.run.outputFolder = v;
       return {};
     }},
    {"format", 'f', true,
     [](CommandLine& c, const std::string& v) -> std::string {
       const auto format = ParseImageFormat(v);
       if (!format) return "--format must be png, jpeg or tiff";
       c.run.format = *format;
       return {};
     }},
    {"quality", 0, true,
     [](CommandLine& c, const std::string& v) -> std::string {
       double n = 0;
       if (!ParseWhole(v, 1, 100, &n)) return "--quality takes 1 to 100";
       c.run.jpegQuality = int(n);
       return {};
     }},
    {"jobs", 'j', true,
     [](CommandLine& c, const std::string& v) -> std::string {
       double n = 0;
       // 0 is refused, so CommandLine's "one a core" is reached only by leaving the option out.
       if (!ParseWhole(v, 1, 1024, &n)) return "--jobs takes 1 to 1024";
       c.jobs = int(n);
       return {};
     }},
    {"max-pixels", 0, true,
     [](CommandLine& c, const std::string& v) -> std::string {
       double n = 0;
       if (!ParseWhole(v, 1, 1e12, &n)) return "--max-pixels takes a whole number from 1 to 1000000000000";
       // The limit goes up to 1e12, more than 32 bits can hold.
       c.run.maxPixels = uint64_t(n);
       return {};
     }},
    {"recursive", 'r', false,
     [](CommandLine& c, const std::string&) -> std::string {
       c.recursive = true;
       return {};
     }},
    {"flat", 0, false,
     [](CommandLine& c, const std::string&) -> std::string {
       c.flat = true;
       return {};
     }},
    {"overwrite", 0, false,
     [](CommandLine& c, const std::string&) -> std::string {
       c.run.overwrite = true;
       return {};
     }},
    {"wait", 0, false,
     [](CommandLine& c, const std::string&) -> std::string {
       c.wait = true;
       return {};
     }},
    {"quiet", 'q', false,
     [](CommandLine& c, const std::string&) -> std::string {
       c.quiet = true;
       return {};
     }},
    {"preview", 0, true,
     [](CommandLine& c, const std::string& v) -> std::string {
       if (v.empty()) return "--preview needs a file or a folder";
       c.run.previewFile = std::filesystem::path(v);
       return {};
     }},
    {"review", 0, true,
     [](CommandLine& c, const std::string& v) -> std::string {
       if (v.empty()) return "--review needs a file";
       c.review = std::filesystem::path(v);
       return {};
     }},
    {"report", 0, true,
     [](CommandLine& c, const std::string& v) -> std::string {
       if (v != "json") return "--report takes json";
       c.json = true;
       return {};
     }},
    {"keep-open", 0, false,
     [](CommandLine& c, const std::string&) -> std::string {
       // The flag is the opposite of the field it sets: giving the option turns saving off.
       c.run.saveAndClose = false;
       return {};
     }},
    {"alt", 0, false,
     [](CommandLine& c, const std::string&) -> std::string {
       c.run.altKeyDown = true;
       return {};
     }},
    {"working-size", 0, true,
     [](CommandLine& c, const std::string& v) -> std::string {
       double n = 0;
       if (!ParseNumber(v, 200, 8000, &n)) return "--working-size takes 200 to 8000";
       // Fractions pass ParseNumber and are cut off here: 1000.7 becomes 1000.
       c.run.detection.workingSidePx = int(n);
       return {};
     }},
    {"contrast", 0, true,
     [](CommandLine& c, const std::string& v) -> std::string {
       double n = 0;
       if (!ParseNumber(v, 1, 50, &n)) return "--contrast takes 1 to 50";
       c.run.detection.contrastSigmas = n;
       return {};
     }},
    {"min-area", 0, true,
     [](CommandLine& c, const std::string& v) -> std::string {
       double n = 0;
       if (!ParseNumber(v, 0, 0.5, &n)) return "--min-area takes 0 to 0.5";
       c.run.detection.minAreaFraction = n;
       return {};
     }},
    {"help", 'h', false,
     [](CommandLine& c, const std::string&) -> std::string {
       c.help = true;
       return {};
     }},
    {"version", 0, false,
     [](CommandLine& c, const std::string&) -> std::string {
       c.version = true;
       return {};
     }},
};

// Matches the whole name only, so a shortened "--over" is unknown. Null when there is no such
// option.
const Option* FindLong(std::string_view name) {
  for (const Option& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

// Options without a short form have letter 0, and the first test keeps those from ever matching.
const Option* FindShort(char letter) {
  for (const Option& o : kOptions)
    if (o.letter != 0 && o.letter == letter) return &o;
  return nullptr;
}

// The value missing is reported as the option's own complaint about an empty
// value where it has one ("--out needs a folder"), so both read alike.
std::string MissingValue(const Option& o, CommandLine& scratch) {
  // The handler runs on a throwaway CommandLine, so asking for its complaint cannot change the
  // real result.
  const std::string complaint = o.handle(scratch, "");
  return complaint.empty() ? std::string("--") + o.name + " needs a value" : complaint;
}

}  // namespace

const char* UsageText() { return kUsage; }

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  CommandLine& line = parsed.line;
  CommandLine scratch;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size() && parsed.error.empty(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument count as inputs, as does everything after "--", which is
    // how a scan whose name begins with a dash can be given.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      line.inputs.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      // Cut at the first '=', so a value may contain more of them: "--out=a=b" has its '=' at 5,
      // giving the name "out" (3 characters from 2) and the value "a=b".
      const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const Option* o = FindLong(name);
      if (o == nullptr) {
        parsed.error = "unknown option --" + name;
      } else if (!o->takesValue) {
        if (equals != std::string::npos)
          parsed.error = "--" + name + " takes no value";
        else
          parsed.error = o->handle(line, "");
      } else if (equals != std::string::npos) {
        parsed.error = o->handle(line, arg.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        // The next argument is the value whatever it looks like: "--out -q" names a folder "-q".
        // Advancing `i` keeps it from being read again as an input.
        parsed.error = o->handle(line, args[++i]);
      } else {
        parsed.error = MissingValue(*o, scratch);
      }
    } else {
      // A cluster of short options: "-rq", "-j4", "-o out", "-oout".
      for (size_t k = 1; k < arg.size() && parsed.error.empty(); ++k) {
        const Option* o = FindShort(arg[k]);
        if (o == nullptr) {
          parsed.error = std::string("unknown option -") + arg[k];
        } else if (!o->takesValue) {
          parsed.error = o->handle(line, "");
        } else {
          // The rest of the cluster is the value, taken as it stands: "-rj4" sets recursive, then
          // gives "4" to jobs, while "-j=4" hands over "=4", which is refused. Only when nothing
          // follows the letter is the next argument used.
          if (k + 1 < arg.size())
            parsed.error = o->handle(line, arg.substr(k + 1));
          else if (i + 1 < args.size())
            parsed.error = o->handle(line, args[++i]);
          else
            parsed.error = MissingValue(*o, scratch);
          // Whatever followed the letter was its value; without leaving here, "-oout" would go on
          // to read 'o', 'u' and 't' as options.
          break;
        }
      }
    }
  }
  // Help and version need no scan, so they return before the check for inputs. They do not end the
  // loop, though, so a bad option after "--help" is still reported as an error.
  if (!parsed.error.empty() || line.help || line.version) return parsed;
  if (line.inputs.empty()) parsed.error = "no scan given";
  return parsed;
}

}  // namespace sheetsplit
