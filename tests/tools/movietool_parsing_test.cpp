// The pieces of movietool that read what users type: options, times, four-char codes, and
// the JSON it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "four_char.h"
#include "item_list.h"
#include "json_writer.h"
#include "times.h"

using namespace movietool;

namespace {

// Table-driven checks feed literal input to the argument, time, four-char code and JSON functions
// and compare exact results, without running the tool or touching a file. Bad arguments are
// expected as a thrown UsageError, while bad times, codes and item lists come back as an empty
// optional, so the loops assert that a value is present before they dereference it. Several checks
// are round trips, where a parsed code or timecode must be written back as it was typed or
// counted. The item-list test builds its binary input with the small helpers just before it. Tests
// share only this option table and those helpers, so their order does not matter.
constexpr OptionSpec kOptions[] = {{"output", 'o', true, false},
                                   {"quiet", 'q', false, false},
                                   {"set", 0, true, true},
                                   {"from", 0, true, false}};

ParsedArguments Parse(std::vector<std::string> words) { return ParseArguments(words, kOptions, "cut"); }

TEST(MovietoolArguments, OptionsAndOperandsInEveryGnuSpelling) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> operands;
    std::string output;  // "" when -o is absent
    bool quiet;
  };
  // The rows cover a value attached to its letter, letters clustered as in -qo, and a value that
  // itself begins with a dash. After "--" even --quiet is an operand, and a lone "-" is one too.
  const Case cases[] = {
      {{"in.mov", "-o", "out.mov"}, {"in.mov"}, "out.mov", false},
      {{"-oout.mov", "in.mov"}, {"in.mov"}, "out.mov", false},
      {{"--output=out.mov", "in.mov", "-q"}, {"in.mov"}, "out.mov", true},
      {{"--output", "-dash.mov", "in.mov"}, {"in.mov"}, "-dash.mov", false},
      {{"-qo", "out.mov", "in.mov"}, {"in.mov"}, "out.mov", true},
      {{"--", "-in.mov", "--quiet"}, {"-in.mov", "--quiet"}, "", false},
      {{"-", "in.mov"}, {"-", "in.mov"}, "", false},
      {{"--output=", "in.mov"}, {"in.mov"}, "", false},
  };
  for (const Case& c : cases) {
    const ParsedArguments parsed = Parse(c.words);
    EXPECT_EQ(parsed.positionals, c.operands) << c.words[0];
    // An option given with an empty value, as in --output=, compares as "" just like an absent
    // one.
    EXPECT_EQ(parsed.value("output").value_or(""), c.output) << c.words[0];
    EXPECT_EQ(parsed.has("quiet"), c.quiet) << c.words[0];
  }
}

TEST(MovietoolArguments, RepeatedOptionsKeepTheirOrder) {
  const ParsedArguments parsed = Parse({"--set", "a=1", "f.mov", "--set=b=2", "--from", "1"});
  EXPECT_EQ(parsed.all("set"), (std::vector<std::string>{"a=1", "b=2"}));
  // Operands are not part of ordered(): f.mov stands between the two --set options, yet there are
  // three entries, and --from is the last at index 2.
  ASSERT_EQ(parsed.ordered().size(), 3u);
  EXPECT_EQ(parsed.ordered()[1].second, "b=2");
  EXPECT_EQ(parsed.ordered()[2].first, "from");
}

TEST(MovietoolArguments, MistakesAreUsageErrorsThatSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> words;
    std::string fragment;
  };
  // Only an option whose spec allows repeats may come twice, so a second -o is an error while a
  // second --set is not. The message names the option as it was typed, -o or --from.
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"}, {{"-x"}, "unknown option '-x'"},
      {{"-o"}, "-o needs a value"},              {{"--from"}, "--from needs a value"},
      {{"--quiet=yes"}, "takes no value"},       {{"-o", "a", "-o", "b"}, "given twice"},
  };
  for (const Case& c : cases) {
    try {
      Parse(c.words);
      ADD_FAILURE() << c.words[0] << " was accepted";
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos) << error.what();
      // The command name handed over in Parse, "cut", has to appear in the message too.
      EXPECT_NE(std::string(error.what()).find("movietool cut"), std::string::npos) << error.what();
    }
  }
}

TEST(MovietoolTimes, SecondsAndClockFormsParseExactly) {
  struct Case {
    const char* text;
    std::int64_t unitsAt600;  // -1: rejected
  };
  // Results are cut down to whole units, not rounded: 0.0016 s is 0.96 units and gives 0, and
  // 0.999999999 s gives 599. Nine decimals are accepted and ten are not. A bare 90 is fine, but
  // after a minutes field the seconds must stay below 60, so 1:60 is rejected.
  const Case cases[] = {
      {"0", 0},        {"1.5", 900},       {"90", 54000},         {"1:30", 54000},   {"00:01:30.25", 54150},
      {"1:00:00", 2160000}, {".5", -1},    {"1.", -1},            {"-1", -1},        {"1e3", -1},
      {"", -1},        {"1:60", -1},       {"1:2:3:4", -1},       {"0.1234567891", -1}, {"1::2", -1},
      {"+2", -1},      {"0.0016", 0},      {"0.999999999", 599},  {"2.5 ", -1},
  };
  for (const Case& c : cases) {
    const std::optional<Seconds> time = ParseTime(c.text);
    if (c.unitsAt600 < 0) {
      EXPECT_FALSE(time.has_value()) << c.text;
    } else {
      ASSERT_TRUE(time.has_value()) << c.text;
      EXPECT_EQ(ToUnits(*time, 600), c.unitsAt600) << c.text;
    }
  }
}

TEST(MovietoolTimes, ConversionsNeverLoseAUnit) {
  // 0.1 s at 30000 units is 3000 exactly, where 0.1 * 30000 in floating point is not.
  EXPECT_EQ(ToUnits(*ParseTime("0.1"), 30000), 3000);
  // The exact product is 21599999999999.75, cut to the unit below. Multiplying the nanoseconds by
  // this scale in 64 bits would overflow, since the product is about 2.16e22.
  EXPECT_EQ(ToUnits(*ParseTime("86399.999999999"), 1000000000 / 4), 21599999999999LL);
  // What a member's truncation makes of the seconds handed to it is the unit itself.
  for (std::int32_t scale : {1, 30, 600, 1000, 15360, 44100, 90000}) {
    for (std::int64_t units : {0LL, 1LL, 59LL, 599LL, 1000LL, 12345LL, 2000000LL}) {
      // A plain quotient can land a hair below the true value, and truncating its product would
      // then give units - 1. MemberSeconds has to return a double that survives this
      // multiplication and cast.
      EXPECT_EQ(static_cast<std::int64_t>(MemberSeconds(units, scale) * scale), units) << units << " at " << scale;
    }
  }
  // The comparison is strict and goes by value, so 1.50 and 1.5 are equal and neither is before
  // the other.
  EXPECT_TRUE(IsBefore(*ParseTime("1.5"), *ParseTime("1.50001")));
  EXPECT_FALSE(IsBefore(*ParseTime("1.50"), *ParseTime("1.5")));
  EXPECT_TRUE(IsBefore(*ParseTime("0:59.9"), *ParseTime("1:00")));
}

TEST(MovietoolTimes, UnitsFramesAndTimecodesParse) {
  using Kind = TimeText::Kind;
  struct Case {
    const char* text;
    bool accepted;
    Kind kind;
    std::int64_t value;  // units at 600 for seconds, the frame for frames, the frame at 30 fps for timecodes
  };
  // Four colon fields make a timecode here, although ParseTime rejects them. A semicolon is
  // accepted only before the frame field, so 00;00:00:01 and 1;30 fail. In rejected rows the kind
  // and value are fillers that are never compared.
  const Case cases[] = {
      {"1500ms", true, Kind::kSeconds, 900},  {"2s", true, Kind::kSeconds, 1200},
      {"0.5ms", true, Kind::kSeconds, 0},     {"1.25s", true, Kind::kSeconds, 750},
      {"90f", true, Kind::kFrame, 90},        {"0f", true, Kind::kFrame, 0},
      {"00:01:02:15", true, Kind::kTimecode, 62 * 30 + 15},
      {"1:00:00:00", true, Kind::kTimecode, 108000},
      {"ms", false, Kind::kSeconds, 0},       {"s", false, Kind::kSeconds, 0},
      {"f", false, Kind::kSeconds, 0},        {"1.5f", false, Kind::kSeconds, 0},
      {"1:30s", false, Kind::kSeconds, 0},    {"-2s", false, Kind::kSeconds, 0},
      {"1.0000001ms", false, Kind::kSeconds, 0},  // finer than a nanosecond
      {"00:60:00:00", false, Kind::kSeconds, 0},  {"00:00:00:001", false, Kind::kSeconds, 0},
      {"00;00:00:01", false, Kind::kSeconds, 0},  {"1;30", false, Kind::kSeconds, 0},
      {"00:00:00:00:00", false, Kind::kSeconds, 0},
  };
  for (const Case& c : cases) {
    const std::optional<TimeText> time = ParseTimeText(c.text);
    ASSERT_EQ(time.has_value(), c.accepted) << c.text;
    if (!time) continue;
    ASSERT_EQ(time->kind, c.kind) << c.text;
    // Each kind fills a different part of TimeText, so the kind decides what is read. A timecode
    // becomes a frame number only once a rate is given: 00:01:02:15 at 30 is 62 * 30 + 15 = 1875.
    const std::int64_t value = c.kind == Kind::kSeconds ? ToUnits(time->seconds, 600)
                               : c.kind == Kind::kFrame ? time->frame
                                                        : TimecodeFrame(*time, 30, false).value_or(-1);
    EXPECT_EQ(value, c.value) << c.text;
  }
  // Plain seconds and clock times read as before.
  EXPECT_EQ(ToUnits(ParseTimeText("0:01:02.5")->seconds, 600), 37500);
}

TEST(MovietoolTimes, DropFrameTimecodesCountTheLabelsThatExist) {
  struct Case {
    const char* text;
    std::int64_t nominal;
    bool ntsc;
    std::int64_t frame;  // -1: no such label
  };
  // At 30 labels a second, each minute not divisible by ten skips ;00 and ;01, so ten minutes hold
  // 18000 - 18 = 17982 frames. At 60 four labels are skipped, which makes 00:01:00;04 frame 3600.
  // A colon before the frames counts without skipping even at an NTSC rate, and a semicolon has no
  // meaning at a rate that does not drop.
  const Case cases[] = {
      {"00:00:59;29", 30, true, 1799},   {"00:01:00;02", 30, true, 1800},  {"00:01:00;00", 30, true, -1},
      {"00:01:00;01", 30, true, -1},     {"00:10:00;00", 30, true, 17982}, {"00:09:59;29", 30, true, 17981},
      {"01:00:00;00", 30, true, 107892}, {"00:01:00;04", 60, true, 3600},  {"00:01:00;03", 60, true, -1},
      {"00:01:00;02", 25, false, -1},    {"00:01:00;02", 30, false, -1},   {"00:00:00;30", 30, true, -1},
      {"00:01:00:00", 30, true, 1800},   {"00:00:01:24", 25, false, 49},   {"00:00:01:25", 25, false, -1},
  };
  for (const Case& c : cases) {
    const std::optional<TimeText> time = ParseTimeText(c.text);
    // Parsing accepts even labels that do not exist, because that depends on the rate.
    // TimecodeFrame is what rejects them.
    ASSERT_TRUE(time.has_value()) << c.text;
    EXPECT_EQ(TimecodeFrame(*time, c.nominal, c.ntsc).value_or(-1), c.frame) << c.text << " at " << c.nominal;
  }
}

// info labels a timecode track's start as these read labels: every frame's label reads back
// as that frame, over the first drop-frame minutes and across the ten-minute and hour turns.
TEST(MovietoolTimes, TimecodeLabelsOfFramesReadBackAsThoseFrames) {
  struct Rate {
    std::int64_t nominal;
    bool dropFrame;
  };
  for (const Rate rate : {Rate{30, true}, Rate{60, true}, Rate{25, false}, Rate{30, false}}) {
    // Of the 60 minutes, 54 drop labels, two each at 30 and four each at 60. An hour at 30 is
    // therefore 108000 - 108 = 107892 frames.
    const std::int64_t hour = rate.nominal * 3600 - (rate.dropFrame ? rate.nominal / 15 * 54 : 0);
    // 40000 frames last over 22 minutes at 30 and over 11 at 60, so each run crosses a ten-minute
    // turn. The second run starts 2000 frames before the hour to cross that as well.
    for (const std::int64_t start : {std::int64_t{0}, hour - 2000, 9 * hour}) {
      for (std::int64_t frame = start; frame < start + 40000; ++frame) {
        const std::string label = TimecodeText(frame, rate.nominal, rate.dropFrame);
        const std::optional<TimeText> time = ParseTimeText(label);
        ASSERT_TRUE(time.has_value()) << label;
        ASSERT_EQ(time->dropFrame, rate.dropFrame) << label;
        ASSERT_EQ(TimecodeFrame(*time, rate.nominal, rate.dropFrame).value_or(-1), frame) << label;
      }
    }
  }
  EXPECT_EQ(TimecodeText(107892, 30, true), "01:00:00;00");
  EXPECT_EQ(TimecodeText(1800, 30, true), "00:01:00;02");
  EXPECT_EQ(TimecodeText(900000, 25, false), "10:00:00:00");
  // With the last argument true the label wraps at 24 hours: 25 hours and 3 frames read as one
  // hour and 3 frames.
  EXPECT_EQ(TimecodeText(25 * 3600 * 25 + 3, 25, false, true), "01:00:00:03");
  // The sign goes in front of the label of the magnitude, and 26 frames at 25 are one second and
  // one frame.
  EXPECT_EQ(TimecodeText(-26, 25, false), "-00:00:01:01");
  // Drop-frame counting exists only at 30 and 60 labels a second.
  EXPECT_EQ(TimecodeText(1800, 25, true), "00:01:12:00");
}

TEST(MovietoolTimes, TimesSnapToTheFrameOnScreen) {
  // Frame start times in ascending order. A time snaps to the latest start that is not after it,
  // so 250 becomes 200.
  const std::vector<std::int32_t> frames = {0, 100, 200, 300};
  struct Case {
    std::int64_t units;
    std::int64_t duration;
    std::int64_t snapped;
  };
  const Case cases[] = {
      {0, 1000, 0},     {99, 1000, 0},     {100, 1000, 100}, {250, 1000, 200},
      // the last frame stays on screen to the end
      {399, 1000, 300}, {450, 1000, 300},  {999, 1000, 300},
      {1000, 1000, 1000},  // the end stays the end
  };
  for (const Case& c : cases) EXPECT_EQ(SnapToFrameStart(c.units, frames, c.duration), c.snapped) << c.units;
  EXPECT_EQ(SnapToFrameStart(55, {}, 1000), 55) << "no video: no frames to snap to";
  const std::vector<std::int32_t> late = {500, 600};
  EXPECT_EQ(SnapToFrameStart(120, late, 1000), 120) << "before the first frame";
}

TEST(MovietoolFourChar, TypesAreFourLatin1CharactersWrittenInUtf8) {
  struct Case {
    const char* typed;
    const char* bytes;  // nullptr: rejected
  };
  // Length is counted in characters, not typed bytes: the five bytes of \xC2\xA9nam become four.
  // Some literals are split because a following a, b or c would be read as part of the hex escape.
  const Case cases[] = {
      {"name", "name"}, {"\xC2\xA9nam", "\xA9nam"}, {"raw ", "raw "}, {"\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF", "\xFF\xFF\xFF\xFF"},
      {"nam", nullptr}, {"names", nullptr},         {"\xA9nam", nullptr} /* a bare Latin-1 byte is no UTF-8 */,
      {"\xE2\x82\xAC" "abc", nullptr} /* the euro sign is beyond Latin-1 */, {"ab\tc", nullptr},
      {"\xC1\xA9" "abc", nullptr} /* an overlong form */,
  };
  for (const Case& c : cases) {
    const std::optional<std::string> code = ParseFourChar(c.typed);
    if (!c.bytes) {
      EXPECT_FALSE(code.has_value()) << c.typed;
      continue;
    }
    ASSERT_TRUE(code.has_value()) << c.typed;
    EXPECT_EQ(*code, c.bytes);
    EXPECT_EQ(DisplayFourChar(FourCharValue(*code)), c.typed) << "shown as typed";
  }
  // Bytes that are control characters are shown as \x escapes, so a damaged code can still be
  // printed.
  EXPECT_EQ(DisplayFourChar(0x00016162), "\\x00\\x01ab");
}

TEST(MovietoolFourChar, TextIsValidUtf8WithoutControls) {
  EXPECT_TRUE(LooksLikeText("Título\nline two"));
  // The explicit length keeps the NUL and what follows it in the string.
  EXPECT_FALSE(LooksLikeText(std::string("a\0b", 3)));
  EXPECT_FALSE(LooksLikeText("\xC3"));
  EXPECT_FALSE(LooksLikeText("\xA9nam"));
  EXPECT_FALSE(LooksLikeText("\xE2\x82"));
  EXPECT_TRUE(LooksLikeText("\xE2\x82\xAC"));
}

TEST(MovietoolJson, NestedValuesAndEscapes) {
  JsonWriter json;
  json.beginObject();
  json.key("name");
  json.string("a \"b\"\\\n\x01");
  json.key("list");
  json.beginArray();
  json.integer(1);
  json.number(2.5);
  json.boolean(false);
  json.beginObject();
  json.end();
  json.end();
  json.key("\xC2\xA9nam");
  json.integer(-3);
  json.end();
  EXPECT_EQ(json.text(), "{\"name\":\"a \\\"b\\\"\\\\\\u000a\\u0001\",\"list\":[1,2.5,false,{}],\"\xC2\xA9nam\":-3}");
}

// Builds an atom: a 32-bit big-endian size, the type, then the body. The size counts its own four
// bytes and the type's, so the type must be exactly four bytes long. TextData("Old") has a body of
// 8 + 3 bytes and gets the size 19, written 00 00 00 13.
std::string Atom(const std::string& type, const std::string& body) {
  const std::uint32_t size = static_cast<std::uint32_t>(8 + body.size());
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
  return out + type + body;
}

// The eight bytes before the text hold 1 in the first four, and such an item reads as text. The
// cover in the next test holds 0x0d there and does not.
std::string TextData(const std::string& text) { return Atom("data", std::string("\0\0\0\1\0\0\0\0", 8) + text); }

TEST(MovietoolItemList, TextItemsAreReadAndRewrittenAndTheRestStaysByteForByte) {
  const std::string hdlr = Atom("hdlr", std::string(25, '\0'));
  const std::string cover = Atom("covr", Atom("data", std::string("\0\0\0\x0d\0\0\0\0\xFF\xD8", 10)));
  const std::string meta = std::string(4, '\0') + hdlr +
                           Atom("ilst", Atom("\xA9nam", TextData("Old")) + cover + Atom("\xA9nam", TextData("Dup")));
  const auto entries = ReadItemList(meta);
  ASSERT_TRUE(entries.has_value());
  // Duplicates are listed separately, in file order.
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].text, "Old");
  EXPECT_FALSE((*entries)[1].isText);
  // Set afresh by each call rather than added to, as the later 1 and 0 show.
  int changed = 0;
  // The arguments are the keys to match, the new text, and the key to add under when nothing
  // matches. Both copies are replaced in place around the untouched cover, and the size of the
  // enclosing ilst has to grow with them.
  const std::string renamed = RewriteItemList(meta, {"\xA9nam"}, std::string("New title"), "\xA9nam", changed);
  EXPECT_EQ(changed, 2) << "every copy";
  EXPECT_EQ(renamed, std::string(4, '\0') + hdlr +
                         Atom("ilst", Atom("\xA9nam", TextData("New title")) + cover +
                                          Atom("\xA9nam", TextData("New title"))));
  // No text means removal: both copies go and the list keeps only the cover.
  EXPECT_EQ(RewriteItemList(meta, {"\xA9nam"}, std::nullopt, "", changed), std::string(4, '\0') + hdlr + Atom("ilst", cover));
  EXPECT_EQ(RewriteItemList(meta, {"\xA9" "ART"}, std::string("A"), "\xA9" "ART", changed),
            std::string(4, '\0') + hdlr +
                Atom("ilst", Atom("\xA9nam", TextData("Old")) + cover + Atom("\xA9nam", TextData("Dup")) +
                                 Atom("\xA9" "ART", TextData("A"))));
  EXPECT_EQ(changed, 1) << "added where there was none";

  // A keyed list: items numbered by their key; a missing key is not invented.
  const std::string keys = Atom("keys", std::string("\0\0\0\0\0\0\0\1", 8) + Atom("mdta", "title"));
  // The item's type is a number here, a position in keys counted from 1, so 1 leads to "title".
  // This payload also starts directly with hdlr, without the four zero bytes of the earlier one,
  // and both layouts must be read.
  const std::string keyed = hdlr + keys + Atom("ilst", Atom(std::string("\0\0\0\1", 4), TextData("Keyed")));
  const auto keyedEntries = ReadItemList(keyed);
  ASSERT_TRUE(keyedEntries.has_value());
  ASSERT_EQ(keyedEntries->size(), 1u);
  EXPECT_TRUE((*keyedEntries)[0].keyed);
  EXPECT_EQ((*keyedEntries)[0].key, "title");
  // "artist" is not in the keys atom, so the payload comes back unchanged and the fallback key is
  // not used.
  EXPECT_EQ(RewriteItemList(keyed, {"artist"}, std::string("A"), "\xA9" "ART", changed), keyed);
  EXPECT_EQ(changed, 0);

  // Damaged or foreign payloads are left alone.
  for (const std::string& bad : {std::string(), std::string(4, '\0') + hdlr, meta.substr(0, meta.size() - 3),
                                 std::string(4, '\0') + Atom("ilst", std::string("\0\0\0\x40junk", 8))}) {
    // The inputs are an empty payload, one without an ilst, one cut three bytes short so that its
    // sizes run past the end, and an item claiming 64 bytes where only 8 exist.
    EXPECT_FALSE(ReadItemList(bad).has_value()) << bad.size();
    EXPECT_EQ(RewriteItemList(bad, {"\xA9nam"}, std::string("x"), "\xA9nam", changed), bad);
  }
}

}  // namespace
