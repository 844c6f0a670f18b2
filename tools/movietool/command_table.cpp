// Every command with its options and help text.
#include <cstdint>

#include "commands.h"

namespace movietool {
namespace {

// The four values of an entry are the long name, the short letter (0 for none), whether a value
// follows, and whether the option may be repeated. These macros hold bare entries with no comma at
// the end, so they can stand anywhere in an initializer list as long as the table supplies the
// commas around them.
#define COMMON_OPTIONS {"help", 'h', false, false}, {"quiet", 'q', false, false}
// Separate from OUTPUT_OPTIONS because several commands write a new file but cannot work in place,
// such as new, vr, split and join. ConfirmReplace looks these two up by their long names, so a
// renamed entry must be renamed there too.
#define REPLACE_OPTIONS {"overwrite", 'y', false, false}, {"no-overwrite", 'n', false, false}
// Already contains REPLACE_OPTIONS, so a table that uses this macro must not list those again. The
// names output and in-place are the ones CheckOutputChoice looks up. A command that takes this set
// should show OUTPUT_HELP in its help text, which describes the same five options.
#define OUTPUT_OPTIONS \
  {"output", 'o', true, false}, {"in-place", 0, false, false}, {"fast-start", 0, false, false}, REPLACE_OPTIONS

// The command only reads, so it has no output or replace options.
constexpr OptionSpec kInfoOptions[] = {COMMON_OPTIONS, {"json", 0, false, false}};
// --set and --remove may be repeated, so one run can change several items. The output options are
// in the table although a plain listing needs none of them, which is why the synopsis of meta
// shows them as optional.
constexpr OptionSpec kMetaOptions[] = {COMMON_OPTIONS, OUTPUT_OPTIONS, {"set", 0, true, true},
                                       {"remove", 0, true, true}, {"json", 0, false, false}};
// There is no output option: OUT is the first operand, followed by the pictures. REPLACE_OPTIONS
// is still needed, as OUT may exist already. --size and --fps are marked as required by the
// synopsis alone; the table has no field for that.
constexpr OptionSpec kNewOptions[] = {COMMON_OPTIONS,          {"size", 0, true, false},
                                      {"fps", 0, true, false}, {"codec", 0, true, false},
                                      {"quality", 0, true, false}, {"hold", 0, true, false},
                                      {"sound-from", 0, true, false}, {"transition", 0, true, false},
                                      {"transition-time", 0, true, false}, REPLACE_OPTIONS};
// Whatever belongs to one node is repeatable, since a movie may hold many nodes, while --size
// appears once for the whole movie. The order on the command line carries meaning: in --node A
// --link 1=2 --node B, the link belongs to A. Code that reads these options must therefore keep
// their order across different names, not just the values of each one.
constexpr OptionSpec kVrOptions[] = {COMMON_OPTIONS, {"node", 0, true, true}, {"hotspots", 0, true, true},
                                     {"link", 0, true, true}, {"size", 0, true, false}, {"object", 0, true, true},
                                     {"columns", 0, true, true}, {"rows", 0, true, true}, {"pan-range", 0, true, true},
                                     {"tilt-range", 0, true, true}, {"codec", 0, true, true}, REPLACE_OPTIONS};
// The result goes to the clipboard and not to a file, so neither an output choice nor a replace
// option applies.
constexpr OptionSpec kCopyOptions[] = {COMMON_OPTIONS, {"from", 0, true, false}, {"to", 0, true, false}};
// Used by trim. Unlike kCutOptions it has no --all, because keeping the whole movie would change
// nothing.
constexpr OptionSpec kSpanEditOptions[] = {COMMON_OPTIONS, OUTPUT_OPTIONS, {"from", 0, true, false},
                                           {"to", 0, true, false}};
// --all is the flag that CheckWholeMovieChoice weighs against --from and --to, so that taking the
// whole movie away must be asked for by name.
constexpr OptionSpec kCutOptions[] = {COMMON_OPTIONS, OUTPUT_OPTIONS, {"from", 0, true, false},
                                      {"to", 0, true, false}, {"all", 0, false, false}};
// Spells out the output options instead of using OUTPUT_OPTIONS, because several parts cannot be
// written back into one file and --in-place must stay unknown here. --at is repeatable, and two of
// them give three parts. The value of --output is a name pattern, not a single path.
constexpr OptionSpec kSplitOptions[] = {COMMON_OPTIONS, {"output", 'o', true, false}, {"fast-start", 0, false, false},
                                        REPLACE_OPTIONS, {"at", 0, true, true}};
// A single --at, unlike in split, since the clipboard goes in at one place. There is no --from or
// --to: the span was already chosen when it was copied or cut.
constexpr OptionSpec kPasteOptions[] = {
    COMMON_OPTIONS, OUTPUT_OPTIONS, {"at", 0, true, false}, {"reencode", 0, false, false}};
// The three times refer to two different movies: --at is a place in FILE, while --from and --to
// are places in SOURCE. A frame number such as 90f must be resolved against the right one, as
// their frame rates can differ.
constexpr OptionSpec kInsertOptions[] = {COMMON_OPTIONS,         OUTPUT_OPTIONS,
                                         {"at", 0, true, false}, {"from", 0, true, false},
                                         {"to", 0, true, false}, {"reencode", 0, false, false}};
// Like kInsertOptions without --at, because the place is fixed at the end of FILE. --from and --to
// again name times in SOURCE.
constexpr OptionSpec kAppendOptions[] = {
    COMMON_OPTIONS, OUTPUT_OPTIONS, {"from", 0, true, false}, {"to", 0, true, false}, {"reencode", 0, false, false}};
// --duration is a length, so CheckTimeOptions reads it through SecondsOption and refuses 90f or a
// timecode. --from and --to are positions and may be written either way. --all plays the same part
// as in kCutOptions.
constexpr OptionSpec kScaleOptions[] = {COMMON_OPTIONS, OUTPUT_OPTIONS, {"from", 0, true, false},
                                        {"to", 0, true, false}, {"duration", 0, true, false},
                                        {"all", 0, false, false}, {"bake", 0, false, false}};
// Here --all has nothing to do with a span of time: it permits the removal of the only track. The
// track number is an operand and not an option, which is why the command takes two operands.
constexpr OptionSpec kDeleteTrackOptions[] = {COMMON_OPTIONS, OUTPUT_OPTIONS, {"all", 0, false, false}};
// OUT may come from -o or from the second operand, so the table keeps --output while the command
// accepts one or two operands. --in-place is left out, as the purpose is a separate copy.
constexpr OptionSpec kFlattenOptions[] = {COMMON_OPTIONS, {"output", 'o', true, false}, {"fast-start", 0, false, false},
                                          REPLACE_OPTIONS};
// OUT is an operand, so there is no --output. --at is a single time, and the format can be left to
// the file extension.
constexpr OptionSpec kFrameOptions[] = {COMMON_OPTIONS, {"at", 0, true, false}, {"format", 0, true, false},
                                        {"quality", 0, true, false}, REPLACE_OPTIONS};
// --every is a step between pictures, while --from and --to bound the run. With --from 1 --to 4
// --every 1 the pictures are taken at 1, 2 and 3 seconds, as the end is not included.
constexpr OptionSpec kFramesOptions[] = {COMMON_OPTIONS,           {"every", 0, true, false},
                                         {"from", 0, true, false}, {"to", 0, true, false},
                                         {"format", 0, true, false}, {"quality", 0, true, false},
                                         REPLACE_OPTIONS};
// The command takes no operands and writes only a list, so the common pair is all it needs.
constexpr OptionSpec kEffectsOptions[] = {COMMON_OPTIONS};
// Two inputs make one new movie, so there is no --in-place and --output stands alone.
// --transition-time and --reencode are optional, while the synopsis demands --transition and -o.
constexpr OptionSpec kJoinOptions[] = {COMMON_OPTIONS, {"output", 'o', true, false}, {"fast-start", 0, false, false},
                                       {"transition", 0, true, false}, {"transition-time", 0, true, false},
                                       {"reencode", 0, false, false}, REPLACE_OPTIONS};

// The text ends with REPLACE_HELP, so a help entry that uses this must not add that again.
// REPLACE_HELP is defined further down, which works because a macro is expanded where it is used,
// not where it is defined.
#define OUTPUT_HELP                                                                          \
  "  -o, --output OUT  write the result to OUT as a self-contained movie; FILE stays as it\n" \
  "                    is, and may be read-only\n"                                           \
  "      --in-place    write the change into FILE itself instead\n"                          \
  "      --fast-start  put the movie header before the media data\n"                       \
  REPLACE_HELP
// Describes the behaviour of ConfirmReplace: -y skips the question, -n refuses, and with neither
// the answer depends on whether standard input is a terminal. Keep this text and that function in
// step.
#define REPLACE_HELP                                                                         \
  "  -y, --overwrite   replace OUT when it exists\n"                                         \
  "  -n, --no-overwrite  never replace OUT (without -y or -n, a terminal asks; elsewhere\n"   \
  "                    -n holds)\n"
// Closes the help text of every command in the table, matching COMMON_OPTIONS at the head of every
// option list. A new command should do both.
#define COMMON_HELP                                            \
  "  -q, --quiet       no progress bar\n"                      \
  "  -h, --help        show this help\n"
// Shared by frame and frames, whose tables both hold --format and --quality. The new command has a
// --quality too but describes it itself, because there it applies to video compression rather than
// to an image file.
#define IMAGE_HELP                                                                        \
  "The image format follows OUT's extension: .png, .jpg, .bmp, .tif, .gif, .sgi, .tga,\n" \
  ".pct or .jp2 (where the media runtime can write JPEG 2000). An existing file is\n"     \
  "replaced whole, or left as it was when the picture cannot be written.\n\n"             \
  "      --format CODE  the exporter's four-character code instead (PNGf, JPEG, BMPf,\n"  \
  "                     TIFF, GIFf, .SGI, TPIC, PICT, jp2)\n"                             \
  "      --quality Q    low, normal, high or lossless (JPEG, JPEG 2000; for PNG and\n"    \
  "                     TIFF, the effort spent on compression)\n"
// Worded for material that joins an existing track, as in paste, insert and append. The join
// command also has --reencode but carries its own text, since it speaks of two movies named A and
// B.
#define REENCODE_HELP                                                                           \
  "      --reencode    re-encode the inserted material to the format of the track it joins\n"   \
  "                    (codec, picture size, sample rate, channels), so that players reading\n" \
  "                    one format per track play it; without it, such a join is warned of\n"
// Lists the forms that ParseTimeText accepts, as does the error in MovieTimeOption, so a new form
// belongs in both. The remark on frame boundaries reflects ResolveSpan and ResolvePoint, which
// snap each time after placing it on the movie.
#define TIME_HELP                                                                         \
  "Times are seconds (1.5, 2s, 1500ms), hh:mm:ss.frac (0:01:02.5), a frame number of the\n" \
  "first video track (90f, from 0) or a timecode hh:mm:ss:ff (hh:mm:ss;ff counts\n"       \
  "drop-frame at 29.97 and 59.94 fps). A time names the frame on screen at that moment,\n" \
  "and spans start and end on frame boundaries.\n"
// The round brackets say that one of the two must be chosen, which is the rule CheckOutputChoice
// enforces. The meta command writes its own version in square brackets, because there the choice
// can be left out.
#define SYNOPSIS_OUTPUT "(-o OUT [-y | -n] | --in-place) [--fast-start]"

// Each row holds the name, synopsis, one-line summary, help text, option table, least and greatest
// number of operands, and the function that runs it. The help text is one string made of adjacent
// literals and help macros, so no comma may stand between the pieces: one would shift every later
// field. The limits count operands only, not options: new takes 2 to SIZE_MAX (OUT and at least
// one picture), flatten 1 or 2, effects 0. When an option is added, its table, synopsis and help
// text must change together, as nothing here ties them to each other.
constexpr Command kCommands[] = {
    {"info", "info FILE [--json]", "show a movie's tracks, durations and user data",
     "Lists the movie's duration, time scale and bit rate, each track (media type,\n"
     "track ID, enabled flag, duration, time scale; codec with its profile and level;\n"
     "video: dimensions, samples, key frames, frame rate, turn and pixel aspect; sound:\n"
     "rate, sample size, channels and their layout; timecode: where it starts; the\n"
     "language), the chapters and how many user data items of each type it holds.\n\n"
     "      --json        write the same as one JSON object\n" COMMON_HELP,
     kInfoOptions, 1, 1, RunInfo},
    {"new",
     "new OUT --size WxH --fps N [--codec C] [--quality Q] [--hold S] [--sound-from MOVIE] "
     "[--transition T [--transition-time S]] [-y | -n] IMAGE...",
     "make a movie from pictures",
     "Each IMAGE (PNG, JPEG, BMP, TIFF or GIF) becomes one picture of the movie's video\n"
     "track, scaled to the size, shown for --hold seconds (default: one frame).\n\n"
     "      --size WxH        the video's width and height in pixels\n"
     "      --fps N           frames per second (a whole number)\n"
     "      --codec C         raw, jpeg, png, rle, h264 or hevc (default: jpeg)\n"
     "      --quality Q       low, normal, high or lossless (default: normal)\n"
     "      --hold S          how long each picture shows, in seconds\n"
     "      --sound-from M    add the first sound track of movie M\n"
     "      --transition T    pass from each picture to the next through an effect: dissolve\n"
     "                        or wipe:CODE (`movietool effects` lists them)\n"
     "      --transition-time S  how long each transition lasts (default: one second)\n" COMMON_HELP,
     kNewOptions, 2, SIZE_MAX, RunNew},
    {"vr",
     "vr OUT [--size WxH] (--node PANORAMA [--hotspots MAP] [--link HOTSPOT=NODE]... | --object VIEWS --columns N "
     "[--rows M] [--pan-range A:B] [--tilt-range A:B] [--codec C])... [-y | -n]",
     "make a VR movie from cylindrical panoramas and grids of object views",
     "Each --node PANORAMA (a picture of a whole turn, 360 degrees across; its height a\n"
     "multiple of 4) becomes a panorama node, each --object VIEWS an object node; nodes\n"
     "have IDs 1, 2, ... in the order given, and the movie opens on node 1. --hotspots and\n"
     "--link belong to the --node before them, --columns, --rows, --pan-range,\n"
     "--tilt-range and --codec to the --object before them.\n\n"
     "      --node P          a panorama node from picture P\n"
     "      --hotspots MAP    the node's hot spots: a picture of P's size whose red level\n"
     "                        is the hot-spot ID of each pixel (0: none)\n"
     "      --link H=N        hot spot H of the node leads to node N (a panorama or object)\n"
     "      --object VIEWS    an object node from its views, all of one size: a folder of\n"
     "                        pictures (in name order, view2 before view10), a numbered\n"
     "                        pattern (views/v%03d.png, from 0 or 1) or one picture of the\n"
     "                        whole grid; row by row, the first row the highest tilt\n"
     "      --columns N       views per row: the pan steps\n"
     "      --rows M          rows: the tilt steps (default: the pictures over N; 1 for one\n"
     "                        grid picture)\n"
     "      --pan-range A:B   pan of the columns in degrees (default 0:360: a whole turn,\n"
     "                        360/N apart; a part of one has its first and last column at A\n"
     "                        and B)\n"
     "      --tilt-range A:B  tilt of the last and first row (default: 30 degrees apart\n"
     "                        about the horizon, within -90:90)\n"
     "      --codec C         how the views are stored: png (default, lossless), jpeg or\n"
     "                        raw (uncompressed)\n"
     "      --size WxH        the view's size (default: 320x240, or the views' size when\n"
     "                        the first node is an object)\n" REPLACE_HELP COMMON_HELP,
     kVrOptions, 1, 1, RunVr},
    {"meta",
     "meta FILE [--json] [--set TYPE=TEXT]... [--remove TYPE]... [-o OUT [-y | -n] | --in-place] [--fast-start]",
     "list or change a movie's user data",
     "Without --set or --remove, lists every user data item: its name where it has one, its\n"
     "type, its number within the type, its size, and its text where it holds text. TYPE\n"
     "is a name (title, artist, album, comment, description, copyright, date or year,\n"
     "genre, composer, encoder, keywords: the text items ©nam, ©ART, ©alb, ©cmt, ©des,\n"
     "©cpy, ©day, ©gen, ©wrt, ©swr, ©key) or four characters; a '©' typed in UTF-8 stands\n"
     "for the byte 0xA9.\n\n"
     "      --json           list the items as a JSON array\n"
     "      --set TYPE=TEXT  make TEXT the only item of TYPE (for ©-types, a text item)\n"
     "      --remove TYPE    remove every item of TYPE\n" OUTPUT_HELP COMMON_HELP,
     kMetaOptions, 1, 1, RunMeta},
    {"copy", "copy FILE [--from S] [--to S]", "put a span of a movie on the clipboard",
     "The clipboard is shared: a later `movietool paste` (or any program of this toolbox)\n"
     "can paste it. It refers to FILE's media, so FILE should stay where it is until then;\n"
     "a read-only FILE is copied to a private folder for as long as the clipboard needs it.\n\n"
     "      --from S      where the span starts (default: the start)\n"
     "      --to S        where it ends (default: the end)\n" TIME_HELP COMMON_HELP,
     kCopyOptions, 1, 1, RunCopy},
    {"cut", "cut FILE (--from S [--to S] | --to S | --all) " SYNOPSIS_OUTPUT,
     "remove a span, putting it on the clipboard",
     "      --from S      where the span starts (default: the start)\n"
     "      --to S        where it ends (default: the end)\n"
     "      --all         cut the whole movie (never done without it)\n" OUTPUT_HELP TIME_HELP COMMON_HELP,
     kCutOptions, 1, 1, RunCut},
    {"paste", "paste FILE --at S [--reencode] " SYNOPSIS_OUTPUT, "insert the clipboard's movie",
     "      --at S        where the clipboard's movie goes in\n" REENCODE_HELP OUTPUT_HELP TIME_HELP COMMON_HELP,
     kPasteOptions, 1, 1, RunPaste},
    {"insert", "insert FILE SOURCE --at S [--from S] [--to S] [--reencode] " SYNOPSIS_OUTPUT,
     "insert a span of another movie",
     "      --at S        where in FILE the span goes\n"
     "      --from S      where the span of SOURCE starts (default: its start)\n"
     "      --to S        where it ends (default: SOURCE's end)\n" REENCODE_HELP OUTPUT_HELP TIME_HELP COMMON_HELP,
     kInsertOptions, 2, 2, RunInsert},
    {"append", "append FILE SOURCE [--from S] [--to S] [--reencode] " SYNOPSIS_OUTPUT,
     "add a span of another movie at the end",
     "      --from S      where the span of SOURCE starts (default: its start)\n"
     "      --to S        where it ends (default: SOURCE's end)\n" REENCODE_HELP OUTPUT_HELP TIME_HELP COMMON_HELP,
     kAppendOptions, 2, 2, RunAppend},
    {"scale", "scale FILE (--from S [--to S] | --to S | --all) --duration S [--bake] " SYNOPSIS_OUTPUT,
     "stretch or shrink a span in time",
     "      --from S      where the span starts (default: the start)\n"
     "      --to S        where it ends (default: the end)\n"
     "      --all         rescale the whole movie (never done without it)\n"
     "      --duration S  how long the span lasts afterwards, in seconds\n"
     "      --bake        write the new speed into the samples instead of an edit rate,\n"
     "                    so that players that ignore edit rates play it too: video and\n"
     "                    other tracks keep their frames (not re-encoded) with stretched\n"
     "                    durations; sound is resampled and encoded again in its own\n"
     "                    format (PCM or AAC), so its pitch follows the speed, as when the\n"
     "                    span is played at that speed; the result is rewritten whole\n" OUTPUT_HELP TIME_HELP
         COMMON_HELP,
     kScaleOptions, 1, 1, RunScale},
    {"delete-track", "delete-track FILE N [--all] " SYNOPSIS_OUTPUT, "remove track N",
     "N is the track's number as `movietool info` lists it, from 1.\n\n"
     "      --all         allow deleting the movie's only track\n" OUTPUT_HELP COMMON_HELP,
     kDeleteTrackOptions, 2, 2, RunDeleteTrack},
    {"flatten", "flatten IN (OUT | -o OUT) [-y | -n] [--fast-start]", "write a self-contained copy of a movie",
     "  -o, --output OUT  where the copy goes (or OUT after IN)\n"
     "      --fast-start  put the movie header before the media data, so that players\n"
     "                    can start before the whole file has arrived\n" REPLACE_HELP COMMON_HELP,
     kFlattenOptions, 1, 2, RunFlatten},
    {"trim", "trim FILE (--from S [--to S] | --to S) " SYNOPSIS_OUTPUT, "keep only a span of a movie",
     "Keeps the span from --from to --to and drops the rest, in one step and without\n"
     "coding a frame again; the clipboard stays as it is.\n\n"
     "      --from S      where the span starts (default: the start)\n"
     "      --to S        where it ends (default: the end)\n" OUTPUT_HELP TIME_HELP COMMON_HELP,
     kSpanEditOptions, 1, 1, RunTrim},
    {"split", "split FILE --at S [--at S]... -o PATTERN [-y | -n] [--fast-start]", "cut a movie into parts",
     "Writes the part before the first --at, the part between each two and the part after\n"
     "the last, each a self-contained movie named by PATTERN with its number from 1 in\n"
     "place of %d (part%02d.mov gives part01.mov, part02.mov, ...). No frame is coded\n"
     "again. FILE stays as it is.\n\n"
     "      --at S        where one part ends and the next begins (repeat for more)\n"
     "  -o, --output PATTERN  the parts' names\n"
     "      --fast-start  put each movie header before the media data\n" REPLACE_HELP TIME_HELP COMMON_HELP,
     kSplitOptions, 1, 1, RunSplit},
    {"frame", "frame FILE --at S OUT [--format CODE] [--quality Q] [-y | -n]", "write the picture shown at a time",
     "Writes the frame on screen at S (the one cut and copy name for that time) as an\n"
     "image file.\n\n"
     "      --at S          the time\n" IMAGE_HELP REPLACE_HELP TIME_HELP COMMON_HELP,
     kFrameOptions, 2, 2, RunFrame},
    {"frames", "frames FILE --every S OUTPATTERN [--from S] [--to S] [--format CODE] [--quality Q] [-y | -n]",
     "write a picture every S seconds",
     "Writes the frame on screen at --from, --from + S, --from + 2S and so on, up to\n"
     "--to (not included), into files named by OUTPATTERN, whose one %d (such as\n"
     "thumbs/%04d.png) counts them from 1.\n\n"
     "      --every S       the time between pictures\n"
     "      --from S        the first picture's time (default: the start)\n"
     "      --to S          where the pictures stop (default: the end)\n" IMAGE_HELP REPLACE_HELP TIME_HELP COMMON_HELP,
     kFramesOptions, 2, 2, RunFrames},
    {"effects", "effects", "list the transitions that new --transition and join take",
     "One line for each: the cross-fade (dissolve) and every SMPTE wipe code (wipe:CODE),\n"
     "with what the picture shows as it passes. A code the list does not name draws the\n"
     "first wipe of its hundred.\n\n" COMMON_HELP,
     kEffectsOptions, 0, 0, RunEffects},
    {"join", "join A B -o OUT [-y | -n] --transition T [--transition-time S] [--reencode] [--fast-start]",
     "join two movies, A's end passing into B's start through an effect",
     "The last S seconds of A pass into the first S seconds of B: those frames are drawn\n"
     "through the effect (B's scaled to A's size) and compressed in A's video format, and\n"
     "the sound of both is cross-faded over them. Everything else of A and B is copied\n"
     "as it is. The result lasts as long as A and B less S.\n\n"
     "  -o, --output OUT     where the joined movie goes (A and B stay as they are)\n"
     "      --transition T   dissolve or wipe:CODE (`movietool effects` lists them)\n"
     "      --transition-time S  how long the transition lasts (default: one second),\n"
     "                       rounded to A's frames\n"
     "      --reencode       make B again in A's formats where they differ (codec,\n"
     "                       picture size, sample rate, channels), so that players\n"
     "                       reading one format per track play it all; without it,\n"
     "                       such a join is warned of\n"
     "      --fast-start     put the movie header before the media data\n" REPLACE_HELP TIME_HELP COMMON_HELP,
     kJoinOptions, 2, 2, RunJoin},
};

}  // namespace

// The span points into the constant array, which lasts as long as the program, so callers may keep
// it. Commands come in the order of the rows above.
std::span<const Command> Commands() { return kCommands; }

// The name must match in full and in case: "Cut" or "del" finds nothing. Were two rows to share a
// name, the first would win and the second could not be reached.
const Command* FindCommand(std::string_view name) {
  // The loop must go by reference, because the address of the element is returned. With a copy,
  // the pointer would be left dangling as soon as the function ended.
  for (const Command& command : kCommands)
    if (command.name == name) return &command;
  // An unknown name is not an error at this level, so the caller has to test for null before using
  // the result.
  return nullptr;
}

}  // namespace movietool
