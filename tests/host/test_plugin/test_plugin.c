/* A small plugin that exercises every path of the host runtime: each value type both ways,
 * ByRef Strings, data fields, a subclass with its own block, a subclass of the host Movie,
 * class extensions, global methods, a constructor method, and records the host must refuse.
 * Constructors and destructors write to an event log that the host reads back. */
#include <string.h>

#include "host_interface.h"

/* --- Event log ------------------------------------------------------------------------- */

static char gLog[4096];
static size_t gLogLength;

static void LogEvent(const char* event) {
  size_t n = strlen(event);
  if (gLogLength + n + 1 >= sizeof gLog) return;
  memcpy(gLog + gLogLength, event, n);
  gLogLength += n;
  gLog[gLogLength++] = ';';
}

static int BlockIsZero(const void* block, size_t size) {
  const unsigned char* bytes = block;
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i]) return 0;
  }
  return 1;
}

static HostObject CopyString(HostObject s) {
  return s ? HostBuildString(HostStringBytes(s), HostStringLength(s)) : 0;
}

/* --- Widget ------------------------------------------------------------------------------ */

typedef struct WidgetData {
  int32_t count;
  int32_t stored;       /* data field "Stored" */
  double ratio;
  unsigned char flag;
  unsigned char wasZeroed;
  unsigned char pad[2];
  HostObject label;     /* a String the widget holds */
  HostObject partner;   /* a Widget the widget holds */
  int32_t serial;
  double storedRatio;   /* data field "StoredRatio" */
  unsigned char storedFlag; /* data field "StoredFlag" */
} WidgetData;
_Static_assert(offsetof(WidgetData, stored) == 4, "field offset");
_Static_assert(offsetof(WidgetData, storedRatio) == 32, "field offset");
_Static_assert(offsetof(WidgetData, storedFlag) == 40, "field offset");
_Static_assert(sizeof(WidgetData) == 44, "block size");

static ClassDefinition gWidgetClass;
static ClassDefinition gGadgetClass;
static int32_t gSerial;

static WidgetData* Widget(HostObject self) { return ClassData(self, &gWidgetClass); }

static void WidgetConstructor(HostObject self) {
  WidgetData* w = Widget(self);
  w->wasZeroed = (unsigned char)BlockIsZero(w, sizeof *w);
  w->serial = ++gSerial;
  LogEvent("Widget.ctor");
}

static void WidgetDestructor(HostObject self) {
  WidgetData* w = Widget(self);
  HostUnlockString(w->label);
  HostUnlock(w->partner);
  LogEvent("Widget.dtor");
}

static int32_t GetCount(HostObject self, uint32_t p) { (void)p; return Widget(self)->count; }
static void SetCount(HostObject self, uint32_t p, int32_t v) { (void)p; Widget(self)->count = v; }
static double GetRatio(HostObject self, uint32_t p) { (void)p; return Widget(self)->ratio; }
static void SetRatio(HostObject self, uint32_t p, double v) { (void)p; Widget(self)->ratio = v; }
static unsigned char GetFlag(HostObject self, uint32_t p) { (void)p; return Widget(self)->flag; }
static void SetFlag(HostObject self, uint32_t p, unsigned char v) { (void)p; Widget(self)->flag = v; }
static HostObject GetLabel(HostObject self, uint32_t p) { (void)p; return CopyString(Widget(self)->label); }
static void SetLabel(HostObject self, uint32_t p, HostObject v) {
  (void)p;
  WidgetData* w = Widget(self);
  HostUnlockString(w->label);
  w->label = CopyString(v);
}
static HostObject GetPartner(HostObject self, uint32_t p) {
  (void)p;
  HostObject partner = Widget(self)->partner;
  HostLock(partner); /* the caller owns the reference of a result */
  return partner;
}
static void SetPartner(HostObject self, uint32_t p, HostObject v) {
  (void)p;
  WidgetData* w = Widget(self);
  HostLock(v);
  HostUnlock(w->partner);
  w->partner = v;
}
static HostObject GetMe(HostObject self, uint32_t p) {
  (void)p;
  HostLock(self);
  return self;
}
static int32_t GetSerial(HostObject self, uint32_t p) { (void)p; return Widget(self)->serial; }
static unsigned char GetWasZeroed(HostObject self, uint32_t p) { (void)p; return Widget(self)->wasZeroed; }
static int32_t GetEcho(HostObject self, uint32_t p) { (void)self; return (int32_t)p; }

/* Wraps like the 32-bit registers it models, so the extremes cross intact. */
static int32_t WidgetAdd(HostObject self, int32_t a, int32_t b) {
  (void)self;
  return (int32_t)((uint32_t)a + (uint32_t)b);
}
static double WidgetScale(HostObject self, double factor) { return Widget(self)->ratio * factor; }
static unsigned char WidgetNegate(HostObject self, unsigned char v) { (void)self; return v ? 0 : 1; }
static HostObject WidgetConcat(HostObject self, HostObject first, HostObject second) {
  (void)self;
  char joined[512];
  int32_t a = HostStringLength(first), b = HostStringLength(second);
  if (a + b > (int32_t)sizeof joined) return 0;
  memcpy(joined, HostStringBytes(first), (size_t)a);
  memcpy(joined + a, HostStringBytes(second), (size_t)b);
  return HostBuildString(joined, a + b);
}
static int32_t WidgetLength(HostObject self, HostObject text) { (void)self; return HostStringLength(text); }
static int32_t WidgetCLength(HostObject self, HostObject text) { (void)self; return (int32_t)strlen(HostCString(text)); }
static int32_t WidgetPartnerCount(HostObject self, HostObject other) {
  (void)self;
  return other ? Widget(other)->count : -1;
}
static HostObject WidgetClone(HostObject self) {
  HostObject copy = HostNewInstance("wIdGeT");
  if (copy) Widget(copy)->count = Widget(self)->count;
  return copy;
}
/* Drops the String in the caller's slot and stores a new one (nil when replacement is nil);
 * answers the old String's length. */
static int32_t WidgetSwap(HostObject self, HostObject* text, HostObject replacement) {
  (void)self;
  int32_t oldLength = HostStringLength(*text);
  HostUnlockString(*text);
  *text = CopyString(replacement);
  return oldLength;
}
static unsigned char WidgetToggle(HostObject self) {
  WidgetData* w = Widget(self);
  w->flag = (unsigned char)!w->flag;
  return w->flag;
}
static void WidgetReset(HostObject self) {
  WidgetData* w = Widget(self);
  w->count = 0;
  w->ratio = 0;
  w->flag = 0;
}
/* Weights keep every argument visible in the sum, so a misplaced one shows. */
static double WidgetMix(HostObject self, int32_t i, double d, unsigned char b, HostObject s, HostObject w,
                        double e) {
  (void)self;
  return i + d * 2 + (b ? 100 : 0) + HostStringLength(s) * 1000.0 + (w ? Widget(w)->count * 10000.0 : 0) + e * 3;
}
static HostObject WidgetDescribe(HostObject self) { (void)self; return HostBuildString("Widget", 6); }
static void Unreachable(HostObject self) { (void)self; LogEvent("refused member ran"); }

static PropertyDefinition gWidgetProperties[] = {
    {0, "Count", "Integer", 0, (const void*)GetCount, (const void*)SetCount, 0, {0}},
    {0, "Ratio", "Double", 0, (const void*)GetRatio, (const void*)SetRatio, 0, {0}},
    {0, "Flag", "boolean", 0, (const void*)GetFlag, (const void*)SetFlag, 0, {0}},
    {0, "Label", "String", 0, (const void*)GetLabel, (const void*)SetLabel, 0, {0}},
    {0, "Partner", "Widget", 0, (const void*)GetPartner, (const void*)SetPartner, 0, {0}},
    {0, "Me", "Widget", 0, (const void*)GetMe, 0, 0, {0}},
    {0, "Serial", "Integer", 0, (const void*)GetSerial, 0, 0, {0}},
    {0, "WasZeroed", "Boolean", 0, (const void*)GetWasZeroed, 0, 0, {0}},
    {0, "Echo", "Integer", 0, (const void*)GetEcho, 0, 77, {0}},
    {0, "Ghost", "NoSuchClass", 0, (const void*)GetCount, 0, 0, {0}},
    {0, "Stored", "Integer", 0, FIELD_BOUND, FIELD_BOUND, offsetof(WidgetData, stored), {0}},
    {0, "StoredRatio", "Double", 0, FIELD_BOUND, FIELD_BOUND, offsetof(WidgetData, storedRatio), {0}},
    {0, "StoredFlag", "Boolean", 0, FIELD_BOUND, FIELD_BOUND, offsetof(WidgetData, storedFlag), {0}},
    {0, "Overhang", "Integer", 0, FIELD_BOUND, FIELD_BOUND, sizeof(WidgetData) - 2, {0}},
};

static MethodDefinition gWidgetMethods[] = {
    {(const void*)WidgetAdd, 0, "Add(a As Integer, b As integer) As Integer"},
    {(const void*)WidgetScale, 0, "Scale(factor as Double) As Double"},
    {(const void*)WidgetNegate, 0, "Negate(value As Boolean) As Boolean"},
    {(const void*)WidgetConcat, 0, "Concat(first As String, second As string) As String"},
    {(const void*)WidgetLength, 0, "Length(text As String) As Integer"},
    {(const void*)WidgetCLength, 0, "CLength(text As String) As Integer"},
    {(const void*)WidgetPartnerCount, 0, "PartnerCount(other As Widget) As Integer"},
    {(const void*)WidgetClone, 0, "Clone() As Widget"},
    {(const void*)WidgetSwap, 0, "Swap(ByRef text As String, replacement As String) As Integer"},
    {(const void*)Unreachable, 0, "Broken(x As) As Integer"},
    {(const void*)WidgetToggle, 0, "Toggle As Boolean"},
    {(const void*)Unreachable, 0, "Twice(a As Integer, A As Double)"},
    {(const void*)WidgetReset, 0, "Reset()"},
    {(const void*)Unreachable, 0, "Lost(x As Nowhere)"},
    {(const void*)WidgetMix, 0,
     "Mix(i As Integer, d As Double, b As Boolean, s As String, w As Widget, e As Double) As Double"},
    {(const void*)WidgetDescribe, 0, "Describe() As String"},
};

/* --- Gadget, a subclass of Widget with a block of its own ------------------------------------- */

typedef struct GadgetData {
  int32_t level;
  int32_t stored; /* data field "GadgetStored" */
  unsigned char wasZeroed;
} GadgetData;

static GadgetData* Gadget(HostObject self) { return ClassData(self, &gGadgetClass); }

static void GadgetConstructor(HostObject self) {
  GadgetData* g = Gadget(self);
  g->wasZeroed = (unsigned char)BlockIsZero(g, sizeof *g);
  LogEvent("Gadget.ctor");
}
static void GadgetDestructor(HostObject self) { (void)self; LogEvent("Gadget.dtor"); }
static int32_t GetLevel(HostObject self, uint32_t p) { (void)p; return Gadget(self)->level; }
static void SetLevel(HostObject self, uint32_t p, int32_t v) { (void)p; Gadget(self)->level = v; }
static unsigned char GetGadgetZeroed(HostObject self, uint32_t p) { (void)p; return Gadget(self)->wasZeroed; }
static HostObject GadgetDescribe(HostObject self) { (void)self; return HostBuildString("Gadget", 6); }
static int32_t GadgetStoredSum(HostObject self) { return Widget(self)->stored * 1000 + Gadget(self)->stored; }

static PropertyDefinition gGadgetProperties[] = {
    {0, "Level", "Integer", 0, (const void*)GetLevel, (const void*)SetLevel, 0, {0}},
    {0, "GadgetStored", "Integer", 0, FIELD_BOUND, FIELD_BOUND, offsetof(GadgetData, stored), {0}},
    {0, "GadgetZeroed", "Boolean", 0, (const void*)GetGadgetZeroed, 0, 0, {0}},
};

static MethodDefinition gGadgetMethods[] = {
    {(const void*)GadgetDescribe, 0, "describe() as string"},
    {(const void*)GadgetStoredSum, 0, "StoredSum() As Integer"},
};

/* --- Sequence, made by the method named after it ------------------------------------------------- */

typedef struct SequenceData {
  int32_t first;
  int32_t pad;
  double step;
  HostObject name;
} SequenceData;

static ClassDefinition gSequenceClass;
static SequenceData* Sequence(HostObject self) { return ClassData(self, &gSequenceClass); }

static void SequenceConstructor(HostObject self) { (void)self; LogEvent("Sequence.ctor"); }
static void SequenceDestructor(HostObject self) { HostUnlockString(Sequence(self)->name); }
static void SequenceInit(HostObject self, int32_t first, double step, HostObject name) {
  SequenceData* s = Sequence(self);
  s->first = first;
  s->step = step;
  HostUnlockString(s->name);
  s->name = CopyString(name);
  LogEvent("Sequence.init");
}
static int32_t GetFirst(HostObject self, uint32_t p) { (void)p; return Sequence(self)->first; }
static double GetStep(HostObject self, uint32_t p) { (void)p; return Sequence(self)->step; }
static HostObject GetName(HostObject self, uint32_t p) { (void)p; return CopyString(Sequence(self)->name); }

static PropertyDefinition gSequenceProperties[] = {
    {0, "First", "Integer", 0, (const void*)GetFirst, 0, 0, {0}},
    {0, "Step", "Double", 0, (const void*)GetStep, 0, 0, {0}},
    {0, "Name", "String", 0, (const void*)GetName, 0, 0, {0}},
};

static MethodDefinition gSequenceMethods[] = {
    {(const void*)SequenceInit, 0, "Sequence(first as integer, step As Double, name as string)"},
};

/* --- Clip, a subclass of the host Movie ------------------------------------------------------------- */

typedef struct ClipData {
  int32_t touches;
  int32_t pad;
} ClipData;

static ClassDefinition gClipClass;

static void ClipDestructor(HostObject self) { (void)self; LogEvent("Clip.dtor"); }
/* The host keeps the movie's change counter 12 bytes before the subclass's block. */
static void ClipTouch(HostObject self) {
  ClipData* c = ClassData(self, &gClipClass);
  int32_t* changeCount = (int32_t*)((char*)c - 12);
  *changeCount += 1;
  c->touches += 1;
}
static void ClipAttach(HostObject self, int32_t movie) { HostSetMovie(self, (void*)(intptr_t)movie); }
static int32_t ClipAttachedMovie(HostObject self) { return (int32_t)(intptr_t)HostGetMovie(self); }

static MethodDefinition gClipMethods[] = {
    {(const void*)ClipTouch, 0, "Touch()"},
    {(const void*)ClipAttach, 0, "Attach(movie As Integer)"},
    {(const void*)ClipAttachedMovie, 0, "AttachedMovie() As Integer"},
};

/* --- Records the host must refuse whole ---------------------------------------------------------------- */

static ClassDefinition gOrphanClass = {5, "Orphan", "NoSuchBase", 4, 0, 0, 0, 0, 0, 0, 0, {0}};
static ClassDefinition gWrongVersionClass = {4, "Elder", 0, 4, 0, 0, 0, 0, 0, 0, 0, {0}};

/* --- Extensions of host classes ----------------------------------------------------------------------- */

static int32_t gSpin;
static int32_t GetSpin(HostObject self, uint32_t p) { (void)self; (void)p; return gSpin; }
static void SetSpin(HostObject self, uint32_t p, int32_t v) { (void)self; (void)p; gSpin = v; }
static unsigned char PlayerHasController(HostObject self) { return HostMovieController(self) != 0; }

static PropertyDefinition gPlayerProperties[] = {
    {0, "Spin", "Integer", 0, (const void*)GetSpin, (const void*)SetSpin, 0, {0}},
};
static MethodDefinition gPlayerMethods[] = {
    {(const void*)PlayerHasController, 0, "HasController() As Boolean"},
};
static ClassDefinition gPlayerExtension = {5, "MoviePlayer", 0, 0, 0, 0, 0, gPlayerProperties, 1,
                                           gPlayerMethods, 1, {0}};

/* The path String is the FolderItem's: borrowed, never released here. */
static int32_t FolderPathLength(HostObject self) { return HostStringLength(HostPathFromFolderItem(self)); }
static HostObject FolderPathText(HostObject self) { return CopyString(HostPathFromFolderItem(self)); }
static unsigned char FolderSamePathString(HostObject self) {
  return HostPathFromFolderItem(self) == HostPathFromFolderItem(self);
}

static MethodDefinition gFolderItemMethods[] = {
    {(const void*)FolderPathLength, 0, "PathLength() As Integer"},
    {(const void*)FolderPathText, 0, "PathText As String"},
    {(const void*)FolderSamePathString, 0, "SamePathString() As Boolean"},
};
static ClassDefinition gFolderItemExtension = {5, "FolderItem", 0, 0, 0, 0, 0, 0, 0, gFolderItemMethods, 3, {0}};
static ClassDefinition gNowhereExtension = {5, "NoSuchHostClass", 0, 0, 0, 0, 0, 0, 0, gFolderItemMethods, 1, {0}};

/* --- Global methods ------------------------------------------------------------------------------------ */

static double GlobalSum3(int32_t a, double b, int32_t c) { return a + b * 10 + c * 100.0; }
static HostObject GlobalEventLog(void) { return HostBuildString(gLog, (int32_t)gLogLength); }
static void GlobalClearEventLog(void) { gLogLength = 0; }
static unsigned char GlobalEnterMovies(void) { return HostEnterMovies(); }
static HostObject GlobalNewGadget(int32_t level) {
  HostObject g = HostNewInstance("gadget");
  if (g) Gadget(g)->level = level;
  return g;
}
static HostObject GlobalNewByName(HostObject name) { return HostNewInstance(HostCString(name)); }

static MethodDefinition gGlobals[] = {
    {(const void*)GlobalSum3, 0, "Sum3(a As Integer, b As Double, c As Integer) As Double"},
    {(const void*)GlobalEventLog, 0, "EventLog() As String"},
    {(const void*)GlobalClearEventLog, 0, "ClearEventLog()"},
    {(const void*)GlobalEnterMovies, 0, "EnterMovies() As Boolean"},
    {(const void*)GlobalNewGadget, 0, "NewGadget(level As Integer) As Gadget"},
    {(const void*)GlobalNewByName, 0, "NewByName(name As String) As Widget"},
    {(const void*)Unreachable, 0, "Sum3(a As Integer) As Integer"},
};

/* --- Entry ------------------------------------------------------------------------------------------------- */

#define COUNT(table) (uint32_t)(sizeof(table) / sizeof((table)[0]))

static ClassDefinition gWidgetClass = {5, "Widget", 0, sizeof(WidgetData), 0,
                                       (const void*)WidgetConstructor, (const void*)WidgetDestructor,
                                       gWidgetProperties, COUNT(gWidgetProperties),
                                       gWidgetMethods, COUNT(gWidgetMethods), {0}};
static ClassDefinition gGadgetClass = {5, "Gadget", "Widget", sizeof(GadgetData), 0,
                                       (const void*)GadgetConstructor, (const void*)GadgetDestructor,
                                       gGadgetProperties, COUNT(gGadgetProperties),
                                       gGadgetMethods, COUNT(gGadgetMethods), {0}};
static ClassDefinition gSequenceClass = {5, "Sequence", 0, sizeof(SequenceData), 0,
                                         (const void*)SequenceConstructor, (const void*)SequenceDestructor,
                                         gSequenceProperties, COUNT(gSequenceProperties),
                                         gSequenceMethods, COUNT(gSequenceMethods), {0}};
static ClassDefinition gClipClass = {5, "Clip", "Movie", sizeof(ClipData), 0, 0, (const void*)ClipDestructor,
                                     0, 0, gClipMethods, COUNT(gClipMethods), {0}};

__attribute__((visibility("default"))) void ORVAPluginMain(EntryResolver resolver) {
  ConnectHost(resolver);
  HostRegisterClass(&gWidgetClass);
  HostRegisterClass(&gGadgetClass);
  HostRegisterClass(&gSequenceClass);
  HostRegisterClass(&gClipClass);
  HostRegisterClass(&gOrphanClass);
  HostRegisterClass(&gWrongVersionClass);
  HostRegisterClassExtension(&gPlayerExtension);
  HostRegisterClassExtension(&gFolderItemExtension);
  HostRegisterClassExtension(&gNowhereExtension);
  for (uint32_t i = 0; i < COUNT(gGlobals); ++i) HostRegisterMethod(&gGlobals[i]);
}
