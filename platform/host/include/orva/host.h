// The host runtime's API for host programs: load the movie-editing plugin, make objects of
// its classes and of the host's own, and reach their members by name.
//
//   orva::Runtime runtime;                              // finds the plugin, see Runtime()
//   orva::Ref movie = runtime.invoke(runtime.folderItem("clip.mov"), "OpenEditableMovie")
//                         .asObject();
//   double seconds = runtime.get(movie, "Duration").asDouble();
//   runtime.invoke(movie, "Flatten", {runtime.folderItem("out.mov"), false, true, false});
//
// Names of classes, properties and methods match without regard to case. A member is looked
// up in the object's class first, then in each superclass in turn; members that a plugin adds
// to a host class (a class extension) belong to that class like its own.
//
// OWNERSHIP (the rules every part of the host follows)
//  - Ref is the only way a host program holds an object: every Ref holds one reference, a
//    copy takes another, destruction drops it. At zero the object's destructors run, subclass
//    first (the plugin's registered destructors, then the host class's own clean-up), and its
//    memory is freed.
//  - A new instance (newInstance, string, folderItem, pictureFromFile, pictureFromPixels, and
//    the plugin's PluginNewInstance) starts with one reference, owned by whoever asked for
//    it: the returned Ref, or the plugin.
//  - Arguments are borrowed for the length of one call: the plugin locks what it keeps. A
//    String argument is copied into a host String that the host releases after the call.
//  - A String or an object that a getter, method or global method returns carries one
//    reference that now belongs to the caller: the host copies a String's bytes into the
//    returned Value and releases it; it wraps an object in a Ref without taking another.
//  - A String the plugin builds with ORVABuildString carries one reference, owned by the
//    plugin until it returns that String from a member (see above) or drops it with
//    ORVAUnlockString.
//  - A Picture the plugin builds with ORVABuildPictureFromGWorld or ORVABuildPictureFromDIB
//    follows the same rule: one reference, the plugin's until it returns the Picture from a
//    member or drops it with ORVAUnlockObject. A member that locks the Picture before
//    returning it hands the caller two references and leaks one, as the accounting shows.
//  - What the Picture is made from: with takeOwnership false, the world or DIB stays the
//    plugin's and the Picture copies it (a Picture built from a world keeps showing what the
//    world showed then, whatever becomes of the world); with true the Picture takes it and
//    disposes of it with itself. The plugin never disposes of what it gave away.
//  - Every Picture owns its pixels: a picture handle (kind 1), an offscreen world (kind 4) or
//    a DIB handle (kind 5). lockPictureDescription lends them out: the data word stays valid
//    and its pixels stay in place until the matching unlockPictureDescription, and for as
//    long as the Picture lives; the borrower never disposes of them. Holding the description
//    locked does not keep the Picture alive; a reference does.
//  - A ByRef String parameter passes the address of a slot that holds one reference owned by
//    the caller. A plugin that replaces it drops the reference in the slot and stores a String
//    with a reference of its own; after the call the host reads the slot into the caller's
//    Value and drops the reference found there.
//  - The path String that ORVApathFromFolderItem hands out is borrowed: the FolderItem keeps
//    it (the same String on every call) and releases it with itself. The plugin never drops
//    it, and must lock it if it wants it to outlive the FolderItem.
//  - liveObjects() and liveStrings() count what is alive (Pictures are objects), so a test
//    can prove that every reference taken was dropped.
//
// One Runtime exists per process at a time: the plugin's entry points carry no context, so
// they reach the Runtime that loaded it. The API is not thread-safe; call it from one thread,
// as the plugin expects. Refs must not outlive their Runtime; if they do, dropping them does
// nothing and the objects stay allocated.
//
// TIME SCALES: an edit (Cut, Copy, Clear, Paste, InsertMovieSegment, AppendMovieSegment,
// ScaleMovieSegment, a track's DeleteTrackSegment and its Insert/Append...TrackSegment, which
// may raise the source movie's scale too) may change a movie's TimeScale. Where the scale
// cannot hold the frame starts the edit names
// (30000/1001 fps in a scale of 600 or 1000), the media runtime raises it, before editing, to
// the smallest multiple of the old scale that holds them, and restates every edit, the
// selection, the current time, the poster and the preview in it: the movie plays as before,
// but times held in the old units are stale. Read TimeScale again after an edit, or keep
// times in seconds, as the plugin's properties give them. An edit whose raised scale would
// take the movie's duration past 2^31 - 1 units is refused and changes nothing.
#ifndef ORVA_HOST_H
#define ORVA_HOST_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orva/declaration.h"
#include "orva/error.h"

namespace orva {

// A counted reference to a host object (an instance of a plugin class or of a host class
// such as String, FolderItem, Movie). An empty Ref is nil.
class ORVA_API Ref {
 public:
  Ref() = default;
  Ref(const Ref& other);
  Ref(Ref&& other) noexcept;
  Ref& operator=(const Ref& other);
  Ref& operator=(Ref&& other) noexcept;
  ~Ref();

  // For objects a host program received through the entry points themselves: adopt() takes
  // over the reference that came with the object, retain() takes a new one. Both throw Error
  // when the address is not a live host object; nullptr gives nil.
  static Ref adopt(void* object);
  static Ref retain(void* object);

  void* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset();

  // The object's class name ("" for nil), whether it is an instance of className or one of
  // its subclasses, and its current number of references (0 for nil).
  std::string className() const;
  bool isA(std::string_view className) const;
  std::int32_t referenceCount() const;

  friend bool operator==(const Ref& a, const Ref& b) { return a.object_ == b.object_; }

 private:
  explicit Ref(void* object) : object_(object) {}
  void* object_ = nullptr;
};

// A value as it crosses between host programs and the plugin.
class ORVA_API Value {
 public:
  enum class Kind { Nil, Integer, Double, Boolean, String, Object };

  Value() = default;
  Value(std::int32_t v) : kind_(Kind::Integer), integer_(v) {}
  Value(double v) : kind_(Kind::Double), double_(v) {}
  Value(bool v) : kind_(Kind::Boolean), boolean_(v) {}
  Value(std::string bytes) : kind_(Kind::String), bytes_(std::move(bytes)) {}
  Value(std::string_view bytes) : kind_(Kind::String), bytes_(bytes) {}
  Value(const char* text) : kind_(text ? Kind::String : Kind::Nil), bytes_(text ? text : "") {}
  Value(Ref object);  // a nil Ref gives a nil Value

  Kind kind() const { return kind_; }
  bool isNil() const { return kind_ == Kind::Nil; }
  // Each throws Error when the Value holds another kind; asDouble() also reads an Integer,
  // asObject() gives a nil Ref for nil.
  std::int32_t asInteger() const;
  double asDouble() const;
  bool asBoolean() const;
  const std::string& asString() const;
  Ref asObject() const;

  // For messages and test output, e.g. Integer 3, String "ab", Object Widget, nil.
  std::string describe() const;
  friend ORVA_API bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::Nil;
  std::int32_t integer_ = 0;
  double double_ = 0;
  bool boolean_ = false;
  std::string bytes_;
  Ref object_;
};

ORVA_API const char* kindName(Value::Kind kind);

// What registration made of a class: names in their registered spelling; type names
// canonical ("Integer", "String", or a class's registered name).
enum class PropertyAccess { ReadWrite, ReadOnly, DataField };

struct PropertyInfo {
  std::string name;
  std::string typeName;
  PropertyAccess access = PropertyAccess::ReadOnly;
  bool fromExtension = false;
};

struct MethodInfo {
  std::string name;
  std::vector<Parameter> parameters;
  std::string resultType;   // empty: none
  std::string declaration;  // the text as registered
  bool fromExtension = false;
};

struct ClassInfo {
  std::string name;
  std::string superclass;  // empty: none
  bool hostClass = false;
  std::uint32_t dataSize = 0;    // the class's own data block
  std::uint32_t dataOffset = 0;  // where that block lies in every instance
  std::vector<PropertyInfo> properties;  // own and extensions', in registration order
  std::vector<MethodInfo> methods;
  std::optional<MethodInfo> constructorMethod;  // the method named after the class
};

// A registration record as the plugin handed it over, before any check, in arrival order.
// dataOffset is what the host wrote into word 5 (0 for a rejected record).
struct PropertyRecord {
  std::string name;
  std::string typeName;
  PropertyAccess access = PropertyAccess::ReadOnly;  // DataField: both functions 0xFFFFFFFF
  std::uint32_t parameterWord = 0;
  bool accepted = false;
};

struct RegistrationRecord {
  enum class Kind { Class, Extension, GlobalMethod };
  Kind kind = Kind::Class;
  std::uint32_t interfaceVersion = 0;  // word 1; 0 for a global method
  std::string name;                    // class or extended class; "" for a global method
  std::string superclass;
  std::uint32_t dataSize = 0;
  std::uint32_t dataOffset = 0;
  bool hasConstructor = false;
  bool hasDestructor = false;
  std::vector<PropertyRecord> properties;
  std::vector<std::string> methodDeclarations;
  std::vector<bool> methodsAccepted;  // parallel to methodDeclarations
  bool accepted = false;               // the record as a whole (members are judged one by one)
};

// Pictures: the host's images. The kind is what lockPictureDescription reports to the plugin:
// Offscreen for a Picture made from pixels, an image file or an offscreen world, Dib for one
// made from a DIB, PictureHandle for one read from a picture file; None for a Picture that
// newInstance made, which holds no pixels.
enum class PictureKind { None = 0, PictureHandle = 1, Offscreen = 4, Dib = 5 };

struct PictureInfo {
  PictureKind kind = PictureKind::None;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Pixels as 0xAARRGGBB words, rows top to bottom; pixels without alpha read as opaque.
struct PictureImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> argb;

  std::uint32_t at(std::int32_t x, std::int32_t y) const {
    return argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

// What no plugin member tells about a movie, read from the media runtime (Runtime::userDataTypes,
// trackDimensions, trackSampleTimes, trackSampleCounts, trackSampleFormats, trackSoundSampleRate,
// movieLoadWarning, and those below for info: trackDisplay, trackLanguage, trackStreamFacts,
// trackTimecode, movieChapters).
struct UserDataTypeCount {
  std::uint32_t type = 0;  // four-char code, first character in the top byte
  std::int32_t count = 0;  // items of that type
};

struct TrackDimensions {
  double width = 0;  // the track's 16.16 dimensions as numbers
  double height = 0;
};

struct TrackSampleCounts {
  std::int32_t samples = 0;      // every sample of the track's media
  std::int32_t syncSamples = 0;  // those that are sync samples (key frames)
};

// One sample description of a track's media: what a decoder is set up with.
struct TrackSampleFormat {
  std::uint32_t format = 0;  // four-char codec code, first character in the top byte
  std::int32_t width = 0;    // video: pixels; 0 for other media
  std::int32_t height = 0;
  double sampleRate = 0;     // sound: Hz; 0 for other media
  std::int32_t channels = 0;
  bool operator==(const TrackSampleFormat&) const = default;
};

// How a track's picture is shown (Runtime::trackDisplay): its display matrix, rows a b u /
// c d v / x y w as numbers, which maps a picture point (p, q) to (a p + c q + x, b p + d q + y)
// with y pointing down, and what that does to the picture.
struct TrackDisplay {
  double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The turn the matrix gives the picture, clockwise in degrees as a viewer sees it: 90 for
  // a phone's upright recording of a sideways picture; the nearest whole degree of other turns.
  std::int32_t rotation = 0;
  bool mirrored = false;  // left and right swapped before the turn
  double width = 0;  // the track's dimensions through the matrix: what a player shows
  double height = 0;
};

// What a track's first sample description tells beyond its codec (Runtime::trackStreamFacts),
// read from the description's own bytes: empty texts and zeros where it tells nothing.
struct TrackStreamFacts {
  std::string profile;                    // H.264 "High", HEVC "Main 10", AAC "LC", "HE-AAC", "HE-AACv2", "Main"
  std::string level;                      // H.264 and HEVC: "4.0", "3.1"
  std::uint32_t pixelAspectHSpacing = 0;  // the 'pasp' ratio as stored; 0 without one
  std::uint32_t pixelAspectVSpacing = 0;
  std::int32_t channels = 0;  // sound: what a decoder puts out (AAC's configuration, not its placeholder)
  std::string channelLayout;  // "mono", "stereo", "5.1", "7.1", "3 channels"
};

// Where a timecode track's time starts (Runtime::trackTimecode): the frame number of its
// first sample and the counting its description gives.
struct TrackTimecode {
  bool present = false;              // false: no timecode track, or none that reads
  std::int64_t frame = 0;            // frames counted since 00:00:00:00, at the track's first shown time
  std::int32_t framesPerSecond = 0;  // the whole number a label counts to (30 at 29.97)
  std::int32_t timeScale = 0;        // frameDuration units of timeScale make one frame
  std::int32_t frameDuration = 0;
  bool dropFrame = false;  // labels skip numbers to keep to the clock at 29.97 and 59.94
  bool wraps24Hours = false;
  bool counter = false;  // a counter, not a time of day
};

// A chapter: where it starts in the movie and its title in UTF-8.
struct Chapter {
  double start = 0;  // seconds of movie time
  std::string title;
};
struct MovieChapters {
  // The text track the chapters come from, from 1; 0 when they come from the movie's
  // 'chpl' user data item, which some writers put beside or in place of the track.
  std::int32_t trackIndex = 0;
  std::vector<Chapter> chapters;  // in time order; empty for a movie without chapters
};

// The media runtime's settings dialogs, answered by a host program instead of a user.
enum class DialogKind { CompressionSettings = 1, ExporterSettings = 2 };

struct DialogRequest {
  DialogKind kind = DialogKind::CompressionSettings;
  std::uint32_t codecType = 0;  // four-char code, first character in the top byte
  std::int16_t depth = 0;       // 0: the codec's default
  std::uint32_t spatialQuality = 0;  // 0 .. 0x400 (lossless)
  std::uint32_t temporalQuality = 0;
  std::int32_t keyFrameRate = 0;  // 0: no key frames forced
  std::int32_t frameRate = 0;     // 16.16 fixed point
  std::int32_t dataRate = 0;      // bytes per second, 0: no limit
  std::uint32_t exporterQuality = 0;         // a graphics exporter's quality (CodecQ)
  std::uint32_t exporterFormat = 0;          // its format (four-char code); a change is not taken
  std::uint32_t exporterTargetDataSize = 0;  // the file size to fit in, 0 for none
};

// Returns true to accept the request's settings (changed in place as the program likes),
// false to cancel. Exceptions it throws count as a cancel.
using DialogResponder = std::function<bool(DialogRequest& request)>;

enum class ProgressStep { Open = 0, Update = 1, Close = 2 };
using ProgressObserver =
    std::function<void(std::string_view operation, ProgressStep step, double fractionDone)>;
using DebugSink = std::function<void(std::string_view text)>;

// The plugin's entry-point table: maps each entry point's exact C name to its address,
// nullptr for unknown names (and for nullptr).
using EntryResolver = void* (*)(const char* name);

class ORVA_API Runtime {
 public:
  // The one environment variable that names the plugin file.
  static constexpr const char* kPluginVariable = "ORVA_PLUGIN";
  static constexpr const char* kDefaultPluginFile = "libmovieedit.so";

  // Where a host program finds its plugin: the file that ORVA_PLUGIN names when it is set (an
  // error if that file does not exist), else fileName beside the executable or in the
  // library folder next to it (../lib). Throws Error listing the places it looked.
  static std::filesystem::path locatePlugin(std::string_view fileName = kDefaultPluginFile);

  Runtime();  // loads locatePlugin()
  // Loads the plugin and runs its registration. Throws Error when the file cannot be loaded,
  // exports no ORVAPluginMain, or another Runtime exists in this process.
  explicit Runtime(const std::filesystem::path& pluginPath);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // --- Objects ---------------------------------------------------------------------------
  // A new instance with its data blocks zero-filled and the registered constructors run,
  // superclass first; then, when the class (or a superclass) has a method named after the
  // class, that method runs with args. Without such a method args must be empty. Strings
  // come from string(), not from here.
  Ref newInstance(std::string_view className, std::initializer_list<Value> args = {});
  Ref newInstance(std::string_view className, std::span<Value> args);
  Ref string(std::string_view bytes);
  std::string stringBytes(const Ref& string) const;
  // A FolderItem for path, made absolute; the file need not exist.
  Ref folderItem(const std::filesystem::path& path);
  std::filesystem::path folderItemPath(const Ref& folderItem) const;  // empty when it has none
  // The change counter of a host Movie (or subclass) that plugin members raise.
  std::int32_t movieChangeCount(const Ref& movie) const;
  // A plain host Movie holding the movie of any movie file, opened read-only: the file is
  // read and closed again, so nothing of it stays open, and the file is never written. The
  // Movie owns that movie and disposes of it with itself; plugin members that take a Movie
  // (a segment's source, say) read it through getMovieMovie. Throws Error, with the toolbox's
  // error code, for a file that is missing or is no movie.
  Ref openMovie(const std::filesystem::path& path);

  // --- Movie facts no plugin member gives --------------------------------------------------
  // Each takes a host Movie or any subclass (an EditableMovie) and reads the toolbox movie it
  // holds. Each throws Error for a nil or dead object, an object that is no Movie, a Movie
  // without a movie and, for the track facts, a trackIndex (from 1, in the movie's track
  // order, as EditableMovie.Track counts) that names no track.
  // The types of the movie's user data items, each once in the order of its first item,
  // with the number of items of that type.
  std::vector<UserDataTypeCount> userDataTypes(const Ref& movie) const;
  TrackDimensions trackDimensions(const Ref& movie, std::int32_t trackIndex) const;
  // The movie times, ascending, at which the track's samples begin to show; with syncOnly,
  // only those of sync samples (key frames). Samples outside the track's edits are not seen.
  std::vector<std::int32_t> trackSampleTimes(const Ref& movie, std::int32_t trackIndex,
                                             bool syncOnly) const;
  // What reading the movie's file left out, as one line for the user (a file cut short opens
  // with the samples it still holds); empty when the movie read whole.
  std::string movieLoadWarning(const Ref& movie) const;
  // The samples of the track's media and its sync samples, from the sample tables: a media
  // sample the edits leave out still counts, one they show twice counts once. Costs the same
  // for any number of samples, where trackSampleTimes walks them all.
  TrackSampleCounts trackSampleCounts(const Ref& movie, std::int32_t trackIndex) const;
  // The track's sample descriptions in their order (an edit that joins other material may add
  // one); players that read only the first cannot decode samples of another codec, size, rate
  // or channel count.
  std::vector<TrackSampleFormat> trackSampleFormats(const Ref& movie, std::int32_t trackIndex) const;
  // What people call the codec of a codec type ("H.264", "ProRes 422 HQ", "AAC"), from the
  // media runtime's own table, so that no codec library is loaded; empty for a type it has
  // no name for.
  std::string codecName(std::uint32_t codecType) const;
  // The file the clipboard's movie refers to that no longer exists (its media lies there, and
  // it moved or went since it was copied), absolute; empty when every file is there or the
  // clipboard holds nothing.
  std::string clipboardMissingFile() const;
  // The sample rate in hertz of the track's first sound description, as the description holds
  // it: the exact rate of a version 2 description (96000 and more, which SoundTrack.SampleRate,
  // a 16.16 number, cannot show). 0 when the track has no sound description the runtime reads
  // (a video track, or a description of a version it does not know).
  double trackSoundSampleRate(const Ref& movie, std::int32_t trackIndex) const;
  // The track's display matrix (GetTrackMatrix), its turn and the size it is shown at.
  TrackDisplay trackDisplay(const Ref& movie, std::int32_t trackIndex) const;
  // The three-letter ISO 639-2/T code of the track's media language ("fra"), read from a
  // packed code or a Macintosh language code (0 is English); "und" where it names none or
  // one this does not know.
  std::string trackLanguage(const Ref& movie, std::int32_t trackIndex) const;
  // The profile, level, pixel aspect and channel layout of the track's first description.
  TrackStreamFacts trackStreamFacts(const Ref& movie, std::int32_t trackIndex) const;
  // The start of a timecode ('tmcd') track: its first shown sample's frame number, moved on
  // by the frames of it that the track's edits leave out before they show it. Not present
  // for other tracks.
  TrackTimecode trackTimecode(const Ref& movie, std::int32_t trackIndex) const;
  // The movie's chapters: the text samples of the track another track names under 'chap',
  // at the movie times the chapter track shows them (a chapter its edits leave out is not
  // seen), else the entries of a 'chpl' user data item.
  MovieChapters movieChapters(const Ref& movie) const;

  // --- MoviePlayer controls ------------------------------------------------------------------
  // A MoviePlayer is a headless control: a movie controller of the media runtime (the one
  // getMoviePlayerController hands plugins) drawing into an offscreen, with no window. A
  // windowed player builds on it: it shows moviePlayerFrame after each moviePlayerIdle and
  // feeds its audio device from pullMoviePlayerSound. newInstance("MoviePlayer") makes the
  // same as newMoviePlayer(). Every call below throws Error for a nil or dead object or one
  // that is no MoviePlayer; on a control without a controller each does nothing (the frame is
  // empty, the sound silent).
  //
  // withController false makes a control that is not shown: getMoviePlayerController gives
  // it nil, as plugin members see a control whose controller is not ready.
  Ref newMoviePlayer(bool withController = true);
  // Shows a host Movie or any subclass (an EditableMovie), holding a reference on it until
  // another movie or nil replaces it or the control goes; nil shows none. The controller
  // edits that Movie's toolbox movie in place: an EditableMovie is not marked changed by
  // them, and its CommitChanges saves them. Throws Error for an object that is no Movie or a
  // Movie without a movie.
  void setMoviePlayerMovie(const Ref& player, const Ref& movie);
  Ref moviePlayerMovie(const Ref& player) const;  // nil when it shows none
  // Plays at rate (1.0: normal speed forward, negative: backward) against the runtime's
  // clock (setClock), from the start when at the end; stop() keeps the current time.
  void moviePlayerPlay(const Ref& player, double rate = 1.0);
  void moviePlayerStop(const Ref& player);
  bool moviePlayerPlaying(const Ref& player) const;
  // Muting keeps the volume as the negative of itself (as the toolbox keeps a muted volume),
  // so that unmuting gives it back.
  void setMoviePlayerMuted(const Ref& player, bool muted);
  bool moviePlayerMuted(const Ref& player) const;
  // What a desktop's event loop did: applies the end, selection and looping rules and draws
  // the picture at the current time into the control's offscreen.
  void moviePlayerIdle(const Ref& player);
  // The current time in seconds (0 without a movie).
  double moviePlayerTime(const Ref& player) const;
  // The pixels last drawn (0 x 0 without a movie or a picture to show).
  PictureImage moviePlayerFrame(const Ref& player) const;
  // Fills frames frames of interleaved signed 16-bit samples of channels channels (1 or 2)
  // at sampleRate: the movie's enabled sound tracks mixed at its current time, silence while
  // stopped (api/MovieSound.h says how the mix follows the movie). Returns frames, or
  // throws Error for bad arguments.
  std::int32_t pullMoviePlayerSound(const Ref& player, std::int16_t* samples, std::int32_t frames,
                                    std::int32_t sampleRate, int channels);
  // The toolbox MovieController (a MovieController of api/Components.h), nil without one.
  void* moviePlayerController(const Ref& player) const;

  // --- Pictures ------------------------------------------------------------------------------
  // An image file (PNG, JPEG, BMP, TIFF or GIF, recognised by its contents) gives a Picture of
  // kind Offscreen, a 32-bit world holding the pixels and their alpha; a picture file (a
  // 512-byte header, then a pixel picture) gives one of kind PictureHandle. Throws Error for a
  // file that cannot be read or decoded.
  Ref pictureFromFile(const std::filesystem::path& path);
  // The pixels of an image file (PNG, JPEG, BMP, TIFF or GIF; not a picture file), decoded
  // without touching the runtime's objects. Unlike every other member it may be called from
  // any thread, several at a time, so that a program can decode its next pictures while it
  // compresses this one; pictureFromPixels then makes the Picture on the runtime's thread.
  // Throws Error for a file that cannot be read or decoded, as pictureFromFile does.
  static PictureImage decodeImageFile(const std::filesystem::path& path);
  // A Picture of kind Offscreen (a 32-bit world) holding the pixels; argb must hold exactly
  // width * height words.
  Ref pictureFromPixels(const PictureImage& image);
  PictureInfo pictureInfo(const Ref& picture) const;
  // A Picture's pixels, whatever its kind. Throws Error for a Picture without pixels.
  PictureImage picturePixels(const Ref& picture) const;
  // Writes the pixels in the format the file name's extension names: .png, .jpg/.jpeg, .bmp,
  // .tif/.tiff, .gif (at most 256 colours) or .pct/.pict (a picture file). Alpha is kept
  // where the format holds it; JPEG is written at normal quality.
  void savePicture(const Ref& picture, const std::filesystem::path& path) const;

  // --- Members -----------------------------------------------------------------------------
  Value get(const Ref& object, std::string_view property);
  void set(const Ref& object, std::string_view property, const Value& value);
  // Arguments convert to the declared parameter types: an Integer widens to Double, nil is
  // accepted for String and object parameters, an object must be an instance of the
  // declared class or a subclass, and a String parameter also takes a Ref to a host String.
  // A ByRef String parameter reads its Value (a String or nil) before the call and receives
  // what the plugin left in the slot; pass a span (e.g. a std::vector<Value>) to read it.
  Value invoke(const Ref& object, std::string_view method, std::initializer_list<Value> args = {});
  Value invoke(const Ref& object, std::string_view method, std::span<Value> args);
  Value call(std::string_view globalMethod, std::initializer_list<Value> args = {});
  Value call(std::string_view globalMethod, std::span<Value> args);

  // --- What the plugin registered ------------------------------------------------------------
  bool hasClass(std::string_view name) const;
  ClassInfo classInfo(std::string_view name) const;  // throws Error for an unknown class
  std::vector<std::string> classNames() const;       // host classes first, then registration order
  std::vector<MethodInfo> globalMethods() const;
  const std::vector<RegistrationRecord>& registrationRecords() const;
  std::optional<std::int32_t> pluginVersion() const;  // what RegisterPluginVersion announced
  // Every problem the host met at its boundary with the plugin (a rejected record or member,
  // an entry point given something that is not a live host object), in order. Each is also
  // written to standard error.
  const std::vector<std::string>& diagnostics() const;
  EntryResolver entryResolver() const;

  // --- Accounting ------------------------------------------------------------------------------
  int liveObjects() const;  // every live instance except Strings
  int liveStrings() const;
  int liveInstances(std::string_view className) const;  // of exactly that class

  // --- The media runtime's hooks ---------------------------------------------------------------
  // An empty function removes each hook (the runtime then behaves as without a host program).
  void setDialogResponder(DialogResponder responder);
  void setProgressObserver(ProgressObserver observer);
  void setProgressBarEnabled(bool enabled);
  void setDebugSink(DebugSink sink);  // empty: standard error
  // The monotonic clock time bases count against, in microseconds (a fake clock for tests);
  // empty: the system's. Playing movies keep their time across the change.
  void setClock(std::function<std::int64_t()> clock);
  // Makes the toolbox call named callName fail with error after skipCount more successes,
  // failCount times (negative: for ever).
  void injectFailure(std::string_view callName, std::int16_t error, std::int32_t skipCount = 0,
                     std::int32_t failCount = 1);
  void clearInjectedFailures();
  void setReportedQuickTimeVersion(std::int32_t version);  // 0: the runtime's own

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orva

#endif
