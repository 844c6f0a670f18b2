// movietool frame and frames: the pictures a movie shows at given times, written as image
// files through the plugin's graphics exporters. A time names the frame on screen then, by
// the rule cut and copy follow: the last frame that starts at or before it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "edit_runner.h"
#include "progress_bar.h"

namespace movietool {
namespace {

struct Extension {
  std::string_view name;
  std::string_view format;  // the exporter's four-char code
};
constexpr Extension kExtensions[] = {{"png", "PNGf"}, {"jpg", "JPEG"},  {"jpeg", "JPEG"}, {"bmp", "BMPf"},
                                     {"tif", "TIFF"}, {"tiff", "TIFF"}, {"gif", "GIFf"},  {"sgi", ".SGI"},
                                     {"rgb", ".SGI"}, {"tga", "TPIC"},  {"pct", "PICT"},  {"pict", "PICT"},
                                     {"jp2", "jp2 "}};

struct Quality {
  std::string_view name;
  std::int32_t value;
};
constexpr Quality kQualities[] = {{"low", 0x100}, {"normal", 0x200}, {"high", 0x300}, {"lossless", 0x400}};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The exporter's code: --format as given, else the one the output's extension names.
std::string FormatFor(const ParsedArguments& arguments, const std::filesystem::path& out, std::string_view command) {
  if (const std::optional<std::string> format = arguments.value("format")) {
    if (format->empty() || format->size() > 4)
      throw UsageError("movietool " + std::string(command) + ": --format takes a four-character code such as PNGf");
    return *format;
  }
  const std::string extension = Lower(out.extension().string());
  for (const Extension& known : kExtensions)
    if (!extension.empty() && extension.substr(1) == known.name) return std::string(known.format);
  throw UsageError("movietool " + std::string(command) + ": cannot tell the image format from '" + out.string() +
                   "': name it .png, .jpg, .bmp, .tif, .gif, .sgi, .tga, .pct or .jp2, or give --format CODE");
}

// An open exporter for the format with the quality asked for, else `fallback` when given.
orva::Ref Exporter(Context& context, const ParsedArguments& arguments, const std::string& format,
                   std::string_view command, std::optional<std::int32_t> fallback = std::nullopt) {
  orva::Runtime& rt = context.runtime;
  std::optional<std::int32_t> quality = fallback;
  if (const std::optional<std::string> name = arguments.value("quality")) {
    for (const Quality& candidate : kQualities)
      if (candidate.name == *name) quality = candidate.value;
    if (!quality)
      throw UsageError("movietool " + std::string(command) +
                       ": --quality must be low, normal, high or lossless, not '" + *name + "'");
  }
  orva::Ref exporter = rt.call("GetQTGraphicsExporter", {format}).asObject();
  if (!exporter) throw Failure("no image exporter for the format '" + format + "'");
  if (quality) rt.set(exporter, "CompressionQuality", *quality);
  return exporter;
}

// The start of the frame on screen at the time, which must lie inside the movie: the end
// itself shows no frame.
std::int64_t FrameAt(Context& context, const orva::Ref& movie, const Seconds& time, std::string_view option,
                     const std::string& shownName) {
  const MovieShape shape = ShapeOf(context, movie);
  if (ToUnits(time, shape.timeScale) >= shape.duration) {
    throw Failure("--" + std::string(option) + " " +
                  FormatSeconds(static_cast<double>(time.numerator) / static_cast<double>(time.denominator)) +
                  " lies at or past the end of " + shownName + " (" + FormatSeconds(shape.seconds) + ")");
  }
  return ResolvePoint(context, movie, time, option, shownName);
}

void CheckHasVideo(Context& context, const OpenedMovie& opened) {
  if (FirstTrackOfType(context, opened.movie(), "vide") == 0)
    throw Failure(opened.file().string() + " has no video track");
}

// Writes the picture on screen at movie time units into out.
void WriteFrame(Context& context, const orva::Ref& movie, const orva::Ref& exporter, std::int64_t units,
                std::int32_t scale, const std::filesystem::path& out) {
  orva::Runtime& rt = context.runtime;
  rt.set(movie, "Position", MemberSeconds(units, scale));
  const orva::Ref picture = rt.get(movie, "Picture").asObject();
  if (!picture) throw Failure("no picture at " + FormatSeconds(static_cast<double>(units) / scale));
  if (!rt.invoke(exporter, "SavePicture", {rt.folderItem(out), picture}).asBoolean())
    throw Failure("cannot write " + out.string());
}

// The name for the index-th picture: the pattern's one %d (with an optional zero flag and
// width, such as %04d) replaced by index; %% stands for a percent sign.
std::string NameFor(const std::string& pattern, std::int64_t index) {
  std::string name;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      name.push_back(pattern[i]);
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      name.push_back('%');
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    const bool zeros = j < pattern.size() && pattern[j] == '0';
    if (zeros) ++j;
    int width = 0;
    while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && width < 100)
      width = width * 10 + (pattern[j++] - '0');
    std::string digits = std::to_string(index);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), zeros ? '0' : ' ');
    name += digits;
    i = j;  // at the 'd'
  }
  return name;
}

// A pattern is good with exactly one %d and nothing else after a percent sign.
bool IsPattern(const std::string& pattern) {
  int conversions = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && j - i < 4) ++j;
    if (j >= pattern.size() || pattern[j] != 'd') return false;
    ++conversions;
    i = j;
  }
  return conversions == 1;
}

}  // namespace

int RunFrame(Context& context, const ParsedArguments& arguments) {
  const std::filesystem::path out = arguments.positionals.at(1);
  const std::optional<Seconds> at = TimeOption(arguments, "at", "frame");
  if (!at) throw UsageError("movietool frame: needs --at S");
  const std::string format = FormatFor(arguments, out, "frame");
  if (arguments.has("overwrite") && arguments.has("no-overwrite")) throw UsageError("movietool frame: give -y or -n, not both");
  CheckNotAnInput({arguments.positionals.at(0)}, out, "frame", false);
  const orva::Ref exporter = Exporter(context, arguments, format, "frame");
  OpenedMovie opened(context, arguments.positionals.at(0), CopyFolderFor(arguments));
  CheckHasVideo(context, opened);
  const std::int64_t units = FrameAt(context, opened.movie(), *at, "at", opened.file().string());
  ConfirmReplace(arguments, out);
  WriteFrame(context, opened.movie(), exporter, units, ShapeOf(context, opened.movie()).timeScale, out);
  return 0;
}

int RunFrames(Context& context, const ParsedArguments& arguments) {
  const std::string pattern = arguments.positionals.at(1);
  if (arguments.has("overwrite") && arguments.has("no-overwrite")) throw UsageError("movietool frames: give -y or -n, not both");
  if (!IsPattern(pattern))
    throw UsageError("movietool frames: OUTPATTERN needs one %d (such as thumbs/%04d.png), not '" + pattern + "'");
  const std::optional<Seconds> every = TimeOption(arguments, "every", "frames");
  if (!every || every->numerator <= 0) throw UsageError("movietool frames: needs --every S, a time above zero");
  const std::optional<Seconds> from = TimeOption(arguments, "from", "frames");
  const std::optional<Seconds> to = TimeOption(arguments, "to", "frames");
  if (from && to && !IsBefore(*from, *to)) throw UsageError("movietool frames: --from must come before --to");
  const std::string format = FormatFor(arguments, NameFor(pattern, 1), "frames");
  // A run of PNG files takes zlib's quickest effort (a quality between the least and low)
  // unless told otherwise: the same pixels, in files a few percent larger than the low
  // grade's, at two thirds of its compression time and a third of the normal grade's.
  constexpr std::int32_t kQuickestPng = 0x80;
  const std::optional<std::int32_t> effort = format == "PNGf" ? std::optional<std::int32_t>(kQuickestPng) : std::nullopt;
  const orva::Ref exporter = Exporter(context, arguments, format, "frames", effort);

  OpenedMovie opened(context, arguments.positionals.at(0), CopyFolderFor(arguments));
  CheckHasVideo(context, opened);
  const orva::Ref& movie = opened.movie();
  const MovieShape shape = ShapeOf(context, movie);
  const std::string shownName = opened.file().string();
  // Times in exact fractions: the k-th picture is at from + k * every, up to (not including)
  // --to or the end, so that a long run does not drift.
  const Seconds start = from.value_or(Seconds{});
  const std::int64_t first = from ? FrameAt(context, movie, *from, "from", shownName) : 0;
  const std::int64_t startUnits = ToUnits(start, shape.timeScale);
  const std::int64_t endUnits =
      to ? std::min<std::int64_t>(ToUnits(*to, shape.timeScale), shape.duration) : shape.duration;
  const std::vector<std::int32_t> frames = FrameStarts(context, movie);
  std::vector<std::int64_t> times;
  for (std::int64_t k = 0;; ++k) {
    // from + k * every in units, rounded down as ToUnits rounds: the unit the time falls in.
    const Seconds time{start.numerator * every->denominator + k * every->numerator * start.denominator,
                       start.denominator * every->denominator};
    const std::int64_t units = k == 0 ? startUnits : ToUnits(time, shape.timeScale);
    if (units >= endUnits) break;
    times.push_back(k == 0 ? first : SnapToFrameStart(units, frames, shape.duration));
  }
  if (times.empty()) throw Failure("no frame of " + shownName + " lies in the span asked for");
  // One answer covers the run: asked about the first picture that would be replaced.
  for (std::size_t i = 0; i < times.size(); ++i) {
    const std::filesystem::path name = NameFor(pattern, static_cast<std::int64_t>(i) + 1);
    CheckNotAnInput({arguments.positionals.at(0)}, name, "frames", false);
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(name, error))) {
      ConfirmReplace(arguments, name);
      break;
    }
  }
  for (std::size_t i = 0; i < times.size(); ++i) {
    WriteFrame(context, movie, exporter, times[i], shape.timeScale, NameFor(pattern, static_cast<std::int64_t>(i) + 1));
    context.progress.show("export", static_cast<double>(i + 1) / static_cast<double>(times.size()));
  }
  context.progress.finish();
  return 0;
}

}  // namespace movietool
