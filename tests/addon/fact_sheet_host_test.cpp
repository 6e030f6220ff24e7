// A host written from XBMC 13's published binary interface alone, as XBMC itself would meet the
// add-on: its own handle and callback tables in XBMC's member order, the helper libraries under
// XBMC's file names, and every record the add-on hands over read as raw bytes at XBMC's offsets.
// None of the project's interface headers are included: a layer that only agrees with itself
// fails here. The offsets follow XBMC's rules for whatever target this is built for (packed
// records, this target's pointers and time_t), so the 32-bit builds check the 32-bit layout.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "guide.h"
#include "host_file.h"  // HTTP streams for the file layer; no records in it
#include "stuck_deadline.h"
#include "zarvo_emulator.h"

namespace {

// --- XBMC's records, as offsets and sizes. Packed: each member starts where the one before it
// ends. Channels, groups and members hold no pointer or time, so they are the same everywhere.
constexpr size_t kChannelSize = 3118, kGroupSize = 1025, kMemberSize = 1032;
// Thirteen one-byte flags with no padding, so the size is also the number of flags.
constexpr size_t kCapabilitySize = 13;
constexpr size_t kPointer = sizeof(void*), kTime = sizeof(time_t);

// The guide tag holds both: its offsets move with this target's pointer and time_t.
struct TagLayout {
  // Each member is the byte offset of the tag's member of that name, except size, which is the
  // length of the whole record.
  size_t broadcastId, title, channelNumber, start, end, plotOutline, plot, iconPath, genreType,
      genreSubType, genreDescription, firstAired, parentalRating, starRating, notify, seriesNumber,
      episodeNumber, episodePartNumber, episodeName, size;
};
// Walks the members in record order and adds up their sizes, so the order of the calls is the
// layout and moving one shifts every offset after it. With 8-byte pointers and times, broadcastId
// is at 0, title at 4, channelNumber at 12 and start at 16. No step rounds up for alignment,
// because the record is packed.
constexpr TagLayout MakeTagLayout() {
  TagLayout l = {};
  size_t at = 0;
  // Returns the offset where the member begins and then moves past it, so after the last call the
  // running offset is the record's size.
  auto next = [&at](size_t size) {
    size_t here = at;
    at += size;
    return here;
  };
  l.broadcastId = next(4);
  l.title = next(kPointer);
  l.channelNumber = next(4);
  l.start = next(kTime);
  l.end = next(kTime);
  l.plotOutline = next(kPointer);
  l.plot = next(kPointer);
  l.iconPath = next(kPointer);
  l.genreType = next(4);
  l.genreSubType = next(4);
  l.genreDescription = next(kPointer);
  l.firstAired = next(kTime);
  l.parentalRating = next(4);
  l.starRating = next(4);
  l.notify = next(1);
  l.seriesNumber = next(4);
  l.episodeNumber = next(4);
  l.episodePartNumber = next(4);
  l.episodeName = next(kPointer);
  l.size = at;
  return l;
}
constexpr TagLayout kTag = MakeTagLayout();
// The fact sheet's own figures: x86_64's table, and the 73-byte tag of 32-bit hosts.
static_assert(kPointer != 8 || kTime != 8 ||
                  (kTag.start == 16 && kTag.firstAired == 72 && kTag.notify == 88 &&
                   kTag.episodeName == 101 && kTag.size == 109),
              "x86_64 guide tag");
// Each assertion applies only to its own pair of pointer and time sizes and holds trivially for
// others. With 4-byte members, start is 4 + 4 + 4 = 12 and episodeName is 69, which gives a size
// of 73. A target with 4-byte pointers and an 8-byte time_t uses the computed layout without fixed
// figures to compare.
static_assert(kPointer != 4 || kTime != 4 ||
                  (kTag.start == 12 && kTag.end == 16 && kTag.firstAired == 44 &&
                   kTag.episodeName == 69 && kTag.size == 73),
              "32-bit guide tag");

// XBMC's file-name part for the helper libraries on this target.
#if defined(__x86_64__)
const char kHelperArch[] = "x86_64-linux";
#elif defined(__i386__)
// The name says i486 although the compiler's macro says i386. It is part of a file name, so it has
// to match to the letter.
const char kHelperArch[] = "i486-linux";
#elif defined(__arm__) || defined(__aarch64__)
// 32-bit and 64-bit ARM share one name.
const char kHelperArch[] = "arm";
#else
#error "no XBMC helper name known for this target"
#endif

// Reads a value by copying its bytes, since packed members often lie at unaligned offsets, such as
// the channel number at 5. Reading through a cast pointer there would be undefined and can trap on
// some processors.
template <typename T>
T At(const unsigned char* record, size_t offset) {
  T value;
  memcpy(&value, record + offset, sizeof(value));
  return value;
}
// Reads a time at this target's width and widens it to 64 bits, so the tests compare times the
// same way on each target.
int64_t TimeAt(const unsigned char* record, size_t offset) {
  return kTime == 8 ? At<int64_t>(record, offset) : At<int32_t>(record, offset);
}
// The length is bounded by the field's size, so a text that fills its field without a terminator
// stops at the field's end and does not run on into the next member.
std::string TextAt(const unsigned char* record, size_t offset, size_t size) {
  const char* text = reinterpret_cast<const char*>(record + offset);
  return std::string(text, strnlen(text, size));
}

struct RawChannel {
  uint32_t uniqueId;
  bool isRadio;
  uint32_t number;
  std::string name, inputFormat, streamUrl, iconPath;
  uint32_t encryption;
  bool isHidden;
};
// The offsets follow from the sizes: id 0, radio flag 4, number 5, name 9, input format 1033,
// stream URL 1065, encryption 2089, icon 2093 and hidden flag 3117, which makes 3118 bytes. The
// values are listed in RawChannel's member order, so encryption comes after the icon here although
// it lies before it in the record.
RawChannel ReadChannel(const unsigned char* r) {
  return RawChannel{At<uint32_t>(r, 0),    r[4] != 0,
                    At<uint32_t>(r, 5),    TextAt(r, 9, 1024),
                    TextAt(r, 1033, 32),   TextAt(r, 1065, 1024),
                    TextAt(r, 2093, 1024), At<uint32_t>(r, 2089),
                    r[3117] != 0};
}

struct RawTag {
  uint32_t broadcastId;
  std::string title;  // copied through its pointer during the transfer
  uint32_t channelNumber;
  int64_t start, end;
  // The pointers inside these bytes may dangle once the transfer has returned. They may be
  // compared with null afterwards but not followed.
  std::vector<unsigned char> bytes;  // the whole record
};

// --- XBMC's host side: the handle (natural alignment) and the two callback tables
struct Handle {
  // The folder under which the add-on looks for the helper libraries.
  const char* folder;
  // Handed back as the first argument of most callbacks. Here it points at the test's
  // FactSheetHost.
  void* data;
  // From here on the members come in pairs, a function that gives out a callback table and one
  // that takes it back. A null table means the host does not offer that library, which is this
  // host's answer for codec and GUI.
  void* (*registerAddon)(void*);
  void (*unregisterAddon)(void*, void*);
  void* (*registerCodec)(void*);
  void (*unregisterCodec)(void*, void*);
  void* (*registerGui)(void*);
  void (*unregisterGui)(void*, void*);
  void* (*registerPvr)(void*);
  void (*unregisterPvr)(void*, void*);
};
static_assert(sizeof(Handle) == 10 * kPointer && offsetof(Handle, data) == kPointer &&
                  offsetof(Handle, registerPvr) == 8 * kPointer,
              "XBMC's handle: 80 bytes on x86_64");

// The helper library was built separately and finds each function by its position, so the order
// and number of the members are the interface. Adding, removing or swapping one would send calls
// to the wrong function without any compile error.
struct AddonTable {
  void (*log)(void*, int, const char*);
  void (*queueNotification)(void*, int, const char*);
  bool (*wakeOnLan)(const char*);
  // The last argument is untyped: its target is a text buffer or a bool depending on the setting
  // asked for, so caller and host have to agree on the setting's type.
  bool (*getSetting)(void*, const char*, void*);
  char* (*unknownToUtf8)(const char*);
  char* (*getLocalizedString)(void*, long);
  char* (*getDvdMenuLanguage)(void*);
  void (*freeString)(void*, char*);
  void* (*openFile)(void*, const char*, unsigned int);
  void* (*openFileForWrite)(void*, const char*, bool);
  int64_t (*readFile)(void*, void*, void*, int64_t);
  bool (*readFileString)(void*, void*, char*, int);
  int (*writeFile)(void*, void*, const void*, int64_t);
  void (*flushFile)(void*, void*);
  int64_t (*seekFile)(void*, void*, int64_t, int);
  int (*truncateFile)(void*, void*, int64_t);
  int64_t (*getFilePosition)(void*, void*);
  int64_t (*getFileLength)(void*, void*);
  void (*closeFile)(void*, void*);
  int (*getFileChunkSize)(void*, void*);
  bool (*fileExists)(void*, const char*, bool);
  int (*statFile)(void*, const char*, void*);
  bool (*deleteFile)(void*, const char*);
  bool (*canOpenDirectory)(void*, const char*);
  bool (*createDirectory)(void*, const char*);
  bool (*directoryExists)(void*, const char*);
  bool (*removeDirectory)(void*, const char*);
};

// Position matters here just as in AddonTable. The records arrive as plain const void pointers, so
// that the receiving side has to read them by offset.
struct PvrTable {
  void (*transferEpgEntry)(void*, void*, const void*);
  void (*transferChannelEntry)(void*, void*, const void*);
  void (*transferTimerEntry)(void*, void*, const void*);
  void (*transferRecordingEntry)(void*, void*, const void*);
  void (*addMenuHook)(void*, void*);
  void (*recording)(void*, const char*, const char*, bool);
  void (*triggerChannelUpdate)(void*);
  void (*triggerTimerUpdate)(void*);
  void (*triggerRecordingUpdate)(void*);
  void (*triggerChannelGroupsUpdate)(void*);
  void (*triggerEpgUpdate)(void*, unsigned int);
  void (*freeDemuxPacket)(void*, void*);
  void* (*allocateDemuxPacket)(void*, int);
  void (*transferChannelGroup)(void*, void*, const void*);
  void (*transferChannelGroupMember)(void*, void*, const void*);
};

// ADDON_HANDLE_STRUCT: caller, data, identifier (24 bytes on x86_64).
struct RequestHandle {
  // The add-on gets this with a request and passes it back with each record. The callbacks of this
  // host ignore it, so the tests can leave it zeroed.
  void* caller;
  void* data;
  int identifier;
};

// What this host received, and the little it serves.
struct FactSheetHost {
  std::map<std::string, std::string> texts;
  std::map<std::string, bool> switches;
  // Held by the callbacks that store records or notifications, since the add-on may call from a
  // thread of its own. The tests read the lists after the call that fills them has returned.
  std::mutex mutex;
  std::vector<std::vector<unsigned char>> channels, groups, members;
  std::vector<RawTag> tags;
  std::vector<std::string> notifications;
  std::map<void*, std::unique_ptr<HostFile>> files;
  // Counts transfers of timers and recordings, menu hooks and recording notices, none of which
  // this add-on should send.
  int unexpectedCalls = 0;
};

// Turns the data pointer from the handle back into the host. This is how the callbacks reach the
// state of the running test, as they are plain function pointers and cannot capture anything.
FactSheetHost& Of(void* data) {
  return *static_cast<FactSheetHost*>(data);
}
// Copies exactly the record's size, so the add-on may reuse or free its own record as soon as the
// callback returns.
void Keep(std::vector<std::vector<unsigned char>>& into, const void* record, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  into.emplace_back(bytes, bytes + size);
}

AddonTable MakeAddonTable() {
  AddonTable t = {};
  t.log = [](void*, int, const char*) {};
  t.queueNotification = [](void* d, int, const char* text) {
    std::lock_guard<std::mutex> lock(Of(d).mutex);
    Of(d).notifications.push_back(text);
  };
  t.wakeOnLan = [](const char*) { return false; };
  // Texts are looked up before switches. The text buffer is taken to hold 1024 bytes, so longer
  // values are cut to 1023 characters and a terminator. For a name in neither map, such as
  // "streamer" here, the answer is false and the caller's value is left untouched.
  t.getSetting = [](void* d, const char* name, void* value) {
    FactSheetHost& h = Of(d);
    if (h.texts.count(name)) {
      snprintf(static_cast<char*>(value), 1024, "%s", h.texts[name].c_str());
      return true;
    }
    if (h.switches.count(name)) {
      *static_cast<bool*>(value) = h.switches[name];
      return true;
    }
    return false;
  };
  // The texts handed out are allocated with strdup and must come back through freeString, which
  // uses the matching free.
  t.unknownToUtf8 = [](const char* text) { return strdup(text); };
  t.getLocalizedString = [](void*, long) { return strdup(""); };
  t.getDvdMenuLanguage = [](void*) { return strdup("en"); };
  t.freeString = [](void*, char* text) { free(text); };
  // Only HTTP URLs can be opened. The stream's own address serves as the handle and as the key in
  // the map, so it is taken before the pointer is moved. A failed open returns null and stores
  // nothing.
  t.openFile = [](void* d, const char* path, unsigned int) -> void* {
    std::unique_ptr<HostFile> file = IsHttpUrl(path) ? OpenHttpStream(path) : nullptr;
    void* handle = file.get();
    if (handle != nullptr)
      Of(d).files[handle] = std::move(file);
    return handle;
  };
  t.openFileForWrite = [](void*, const char*, bool) -> void* { return nullptr; };
  t.readFile = [](void* d, void* file, void* buffer, int64_t size) -> int64_t {
    // A handle that is not in the map, whether closed or never given out, gets -1 and is never
    // dereferenced.
    auto it = Of(d).files.find(file);
    return it == Of(d).files.end() ? -1 : it->second->Read(buffer, size);
  };
  t.readFileString = [](void*, void*, char*, int) { return false; };
  t.writeFile = [](void*, void*, const void*, int64_t) { return -1; };
  t.flushFile = [](void*, void*) {};
  t.seekFile = [](void*, void*, int64_t, int) -> int64_t { return -1; };
  t.truncateFile = [](void*, void*, int64_t) { return -1; };
  t.getFilePosition = [](void* d, void* file) -> int64_t {
    auto it = Of(d).files.find(file);
    return it == Of(d).files.end() ? -1 : it->second->GetPosition();
  };
  t.getFileLength = [](void*, void*) -> int64_t { return -1; };
  // Erasing the entry destroys the stream with it. Closing the same handle again finds no entry
  // and does nothing.
  t.closeFile = [](void* d, void* file) { Of(d).files.erase(file); };
  t.getFileChunkSize = [](void*, void*) { return 0; };
  t.fileExists = [](void*, const char*, bool) { return false; };
  t.statFile = [](void*, const char*, void*) { return -1; };
  t.deleteFile = [](void*, const char*) { return false; };
  t.canOpenDirectory = [](void*, const char*) { return false; };
  t.createDirectory = [](void*, const char*) { return true; };
  t.directoryExists = [](void*, const char*) { return true; };
  t.removeDirectory = [](void*, const char*) { return false; };
  return t;
}

PvrTable MakePvrTable() {
  PvrTable t = {};
  // Runs inside the add-on's call, the only time the title pointer is sure to be valid, so the
  // title is copied here. A null title becomes an empty one, since a std::string cannot be built
  // from null.
  t.transferEpgEntry = [](void* d, void*, const void* record) {
    const unsigned char* r = static_cast<const unsigned char*>(record);
    const char* title = At<const char*>(r, kTag.title);
    RawTag tag{At<uint32_t>(r, kTag.broadcastId),
               title ? title : "",
               At<uint32_t>(r, kTag.channelNumber),
               TimeAt(r, kTag.start),
               TimeAt(r, kTag.end),
               std::vector<unsigned char>(r, r + kTag.size)};
    std::lock_guard<std::mutex> lock(Of(d).mutex);
    Of(d).tags.push_back(tag);
  };
  t.transferChannelEntry = [](void* d, void*, const void* record) {
    std::lock_guard<std::mutex> lock(Of(d).mutex);
    Keep(Of(d).channels, record, kChannelSize);
  };
  t.transferTimerEntry = [](void* d, void*, const void*) { ++Of(d).unexpectedCalls; };
  t.transferRecordingEntry = [](void* d, void*, const void*) { ++Of(d).unexpectedCalls; };
  t.addMenuHook = [](void* d, void*) { ++Of(d).unexpectedCalls; };
  t.recording = [](void* d, const char*, const char*, bool) { ++Of(d).unexpectedCalls; };
  // The triggers do nothing: this host never fetches again by itself, so the lists change only
  // when a test asks.
  t.triggerChannelUpdate = [](void*) {};
  t.triggerTimerUpdate = [](void*) {};
  t.triggerRecordingUpdate = [](void*) {};
  t.triggerChannelGroupsUpdate = [](void*) {};
  t.triggerEpgUpdate = [](void*, unsigned int) {};
  t.freeDemuxPacket = [](void*, void*) {};
  t.allocateDemuxPacket = [](void*, int) -> void* { return nullptr; };
  t.transferChannelGroup = [](void* d, void*, const void* record) {
    std::lock_guard<std::mutex> lock(Of(d).mutex);
    Keep(Of(d).groups, record, kGroupSize);
  };
  t.transferChannelGroupMember = [](void* d, void*, const void* record) {
    std::lock_guard<std::mutex> lock(Of(d).mutex);
    Keep(Of(d).members, record, kMemberSize);
  };
  return t;
}

// The register functions give out the addresses of these tables, so they must outlive each loaded
// helper. All tests can share them because they hold only functions, while the state is in each
// test's own host.
AddonTable g_addonTable = MakeAddonTable();
PvrTable g_pvrTable = MakePvrTable();

// The function table's slots (0-based) this host calls, with XBMC's signatures.
enum Slot {
  // The values index the table from 0, while the failure messages print slot + 1. GetPlayingTime
  // at 62 is therefore the 63rd slot.
  kGetAddonCapabilities = 4,
  kGetEpgForChannel = 11,
  kGetChannelGroups = 13,
  kGetChannelGroupMembers = 14,
  kGetChannels = 17,
  kOpenLiveStream = 36,
  kCloseLiveStream = 37,
  kReadLiveStream = 38,
  kGetPlayingTime = 62,
  kSlotCount = 65
};

class FactSheetHostTest : public ::testing::Test {
 protected:
  // Static because m_service is initialised from it while the fixture is still being constructed.
  // The tests repeat these figures: 6 TV and 2 radio channels for the catalogue, and 24 programmes
  // a day for the guide.
  static EmulatorOptions Service() {
    EmulatorOptions options;
    options.tvChannels = 6;
    options.radioChannels = 2;
    options.programmesPerDay = 24;
    options.quiet = true;
    return options;
  }

  // The service starts first because its address is known only then. The environment is set before
  // the library is loaded, so the add-on finds the address whether it looks during loading or in
  // Create.
  void SetUp() override {
    ASSERT_TRUE(m_service.Start()) << m_service.LastError();
    setenv("ZARVO_API_URL", m_service.BaseUrl().c_str(), 1);
    setenv("ZARVO_SITE_URL", m_service.BaseUrl().c_str(), 1);
    m_host.texts = {{"login", "demo"}, {"password", "demo"}};
    // Timeshift is off, so the stream test plays directly. Its cache could not be written anyway,
    // as openFileForWrite always returns null here.
    m_host.switches = {{"enable_timeshift", false}, {"add_favorites_group", true}};

    m_handle.folder = ZARVO_HELPER_DIR;
    m_handle.data = &m_host;
    m_handle.registerAddon = [](void*) -> void* { return &g_addonTable; };
    m_handle.unregisterAddon = [](void*, void*) {};
    m_handle.registerCodec = [](void*) -> void* { return nullptr; };
    m_handle.unregisterCodec = [](void*, void*) {};
    m_handle.registerGui = [](void*) -> void* { return nullptr; };
    m_handle.unregisterGui = [](void*, void*) {};
    m_handle.registerPvr = [](void*) -> void* { return &g_pvrTable; };
    m_handle.unregisterPvr = [](void*, void*) {};

    // RTLD_NOW makes an unresolved function fail here and not in the middle of a test. RTLD_LOCAL
    // keeps the add-on's symbols from serving libraries loaded later.
    m_library = dlopen(ZARVO_ADDON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_library, nullptr) << dlerror();
    m_create = reinterpret_cast<int (*)(void*, void*)>(dlsym(m_library, "ADDON_Create"));
    m_destroy = reinterpret_cast<void (*)()>(dlsym(m_library, "ADDON_Destroy"));
    auto getAddon = reinterpret_cast<void* (*)(void*)>(dlsym(m_library, "get_addon"));
    ASSERT_TRUE(m_create && m_destroy && getAddon);
    getAddon(m_table);
  }

  // Also runs when SetUp stopped half-way, hence the checks. The add-on has to be destroyed before
  // dlclose, which may unmap the code that m_destroy points to.
  void TearDown() override {
    if (m_created)
      m_destroy();
    if (m_library != nullptr)
      dlclose(m_library);
    unsetenv("ZARVO_API_URL");
    unsetenv("ZARVO_SITE_URL");
  }

  // A failed assertion leaves this function before the flag is set, so TearDown does not destroy
  // an add-on that was never created.
  void Create() {
    const char* paths[2] = {"", ""};  // PVR_PROPERTIES: user path, client path
    ASSERT_EQ(m_create(&m_handle, paths), 0) << "ADDON_Create status";
    m_created = true;
  }

  // The cast is not checked by anything: F has to be XBMC's exact signature for that slot, or the
  // call itself is undefined.
  template <typename F>
  F SlotAs(Slot slot) {
    return reinterpret_cast<F>(m_table[slot]);
  }

  // The channel record the host would pass back: a whole record with the id at 0.
  std::vector<unsigned char> ChannelRecord(uint32_t id) {
    // Everything but the id is zero, so the add-on has to recognise the channel by its id alone,
    // with an empty name and number 0.
    std::vector<unsigned char> record(kChannelSize, 0);
    memcpy(record.data(), &id, sizeof(id));
    return record;
  }

  // Declared before m_host and so destroyed after it: streams still open in the host's map are
  // closed while the service exists.
  ZarvoEmulator m_service{Service()};
  FactSheetHost m_host;
  Handle m_handle = {};
  void* m_library = nullptr;
  int (*m_create)(void*, void*) = nullptr;
  void (*m_destroy)() = nullptr;
  // One entry more than the table has. It stays null unless get_addon writes past the 65th slot.
  void* m_table[kSlotCount + 1] = {};
  RequestHandle m_request = {};
  bool m_created = false;
};

TEST_F(FactSheetHostTest, HelperLibrariesCarryXbmcsFileNames) {
  struct stat info;
  for (std::string file :
       {"/library.xbmc.addon/libXBMC_addon-", "/library.xbmc.pvr/libXBMC_pvr-"}) {
    file += std::string(kHelperArch) + ".so";
    EXPECT_EQ(stat((std::string(ZARVO_HELPER_DIR) + file).c_str(), &info), 0) << file;
  }
}

TEST_F(FactSheetHostTest, CreatesAndFillsExactlyTheSixtyFiveSlots) {
  Create();
  for (int slot = 0; slot < kSlotCount; ++slot)
    EXPECT_NE(m_table[slot], nullptr) << "slot " << slot + 1;
  EXPECT_EQ(m_table[kSlotCount], nullptr) << "written past the table";
  EXPECT_EQ(SlotAs<time_t (*)()>(kGetPlayingTime)(), 0);

  unsigned char caps[kCapabilitySize + 3];
  memset(caps, 0x55, sizeof(caps));
  EXPECT_EQ(SlotAs<int (*)(void*)>(kGetAddonCapabilities)(caps), 0);
  // The same flags as in the entry point test, 1, 2, 3, 6 and 8, but written out as raw bytes so
  // that no shared header can hide a change of order.
  const unsigned char expected[kCapabilitySize] = {1, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(caps, expected, kCapabilitySize), 0);
  EXPECT_EQ(caps[kCapabilitySize], 0x55);
  EXPECT_EQ(m_host.unexpectedCalls, 0);
}

TEST_F(FactSheetHostTest, ChannelsReadAtXbmcsOffsetsAreTheServicesChannels) {
  Create();
  Json::Value catalogue;
  // The expected channels come from a catalogue built with the same counts as Service(), not from
  // anything the add-on reports.
  ASSERT_TRUE(Json::Reader().parse(Catalogue(6, 2).ChannelListJson(), catalogue));
  std::map<uint32_t, std::pair<std::string, std::string>> service;  // id -> name, icon
  for (const Json::Value& group : catalogue["groups"]) {
    for (const Json::Value& channel : group["channels"]) {
      uint32_t id = static_cast<uint32_t>(std::stoul(channel["id"].asString()));
      service[id] = {channel["name"].asString(), channel["icon"].asString()};
    }
  }

  auto getChannels = SlotAs<int (*)(void*, bool)>(kGetChannels);
  for (bool radio : {false, true}) {
    // The lists only grow with each transfer, so they are cleared before each request to keep the
    // counts exact.
    m_host.channels.clear();
    ASSERT_EQ(getChannels(&m_request, radio), 0);
    ASSERT_EQ(m_host.channels.size(), radio ? 2u : 6u);
    for (const auto& bytes : m_host.channels) {
      RawChannel c = ReadChannel(bytes.data());
      SCOPED_TRACE("channel " + std::to_string(c.uniqueId));
      ASSERT_TRUE(service.count(c.uniqueId));
      EXPECT_EQ(c.isRadio, radio);
      EXPECT_EQ(c.name, service[c.uniqueId].first);
      // The service gives the icon as a path of its own, and the add-on has to put the site's
      // address in front of it.
      EXPECT_EQ(c.iconPath, m_service.BaseUrl() + service[c.uniqueId].second);
      EXPECT_EQ(c.inputFormat, "");
      EXPECT_EQ(c.streamUrl, "");
      EXPECT_EQ(c.encryption, 0u);
      EXPECT_FALSE(c.isHidden);
    }
  }
}

TEST_F(FactSheetHostTest, GroupsAndMembersReadAtXbmcsOffsets) {
  Create();
  ASSERT_EQ(SlotAs<int (*)(void*, bool)>(kGetChannelGroups)(&m_request, false), 0);
  ASSERT_FALSE(m_host.groups.empty());
  std::vector<std::string> names;
  for (const auto& bytes : m_host.groups) {
    // A group record is a 1024-byte name followed by one radio flag, which gives the size of 1025.
    names.push_back(TextAt(bytes.data(), 0, 1024));
    EXPECT_EQ(bytes[1024], 0) << "a TV group";
  }
  // The favourites group comes first because the add_favorites_group switch is on in SetUp.
  EXPECT_EQ(names.front(), "Избранное");

  std::set<uint32_t> ids;
  // Members are checked against TV and radio ids together, so a group may hold either kind.
  for (bool radio : {false, true}) {
    for (int id : m_service.ChannelIds(radio))
      ids.insert(static_cast<uint32_t>(id));
  }
  auto getMembers = SlotAs<int (*)(void*, const void*)>(kGetChannelGroupMembers);
  for (const std::string& name : names) {
    // The name is copied without its terminator. The zeroed record supplies it, and also leaves
    // the radio flag at 0 for a TV group.
    std::vector<unsigned char> group(kGroupSize, 0);
    memcpy(group.data(), name.data(), name.size());
    m_host.members.clear();
    ASSERT_EQ(getMembers(&m_request, group.data()), 0);
    EXPECT_FALSE(m_host.members.empty()) << name;
    for (const auto& bytes : m_host.members) {
      // A member record starts with the group's name in 1024 bytes, then the channel's id at 1024.
      // Four more bytes bring it to 1032.
      EXPECT_EQ(TextAt(bytes.data(), 0, 1024), name);
      EXPECT_TRUE(ids.count(At<uint32_t>(bytes.data(), 1024))) << name;
    }
  }
}

TEST_F(FactSheetHostTest, GuideTagsCarryTitlesThroughTheirPointersAndTheServicesTimes) {
  Create();
  const int64_t hour = 3600;
  // Rounded down to the full hour, so a time of 7325 gives 7200. The window is then six whole
  // hours.
  const int64_t from = (time(nullptr) / hour) * hour;
  const int64_t to = from + 6 * hour;
  const uint32_t channel = 3;

  // The service's own programmes around the window.
  std::vector<Programme> programmes;
  Guide guide(24);
  // One day more on each side takes in programmes that begin before midnight and reach into the
  // window, or that end after it.
  for (int64_t day = from / Guide::kDay - 1; day <= to / Guide::kDay + 1; ++day)
    guide.AppendDay(static_cast<int>(channel), day, programmes);
  std::map<int64_t, Programme> byStart;
  for (const Programme& p : programmes)
    byStart[p.start] = p;

  std::vector<unsigned char> record = ChannelRecord(channel);
  auto getEpg = SlotAs<int (*)(void*, const void*, time_t, time_t)>(kGetEpgForChannel);
  ASSERT_EQ(getEpg(&m_request, record.data(), from, to), 0);
  ASSERT_FALSE(m_host.tags.empty());
  // Counts only programmes that lie wholly in the window, so it is a lower bound: the add-on may
  // also send those that cross an edge. In a window from 7200 to 28800, one from 25200 to 28800
  // counts and one from 27000 to 30600 does not.
  size_t inside = 0;
  for (const Programme& p : programmes)
    inside += p.start >= from && p.end <= to;
  EXPECT_GE(m_host.tags.size(), inside);
  for (const RawTag& tag : m_host.tags) {
    SCOPED_TRACE(tag.title + " at " + std::to_string(tag.start));
    ASSERT_TRUE(byStart.count(tag.start)) << "no programme of the service starts then";
    EXPECT_EQ(tag.title, byStart[tag.start].title);
    EXPECT_EQ(tag.end, byStart[tag.start].end);
    EXPECT_EQ(tag.channelNumber, channel);
    // Together with the next line this asks for a real overlap. A programme that only touches the
    // window, by ending at its start or starting at its end, must not be sent.
    EXPECT_LT(tag.start, to);
    EXPECT_GT(tag.end, from);
    // The service has nothing more to say: every other member is empty, up to the last
    // pointer, so a tag one member too long or short shows here too.
    const unsigned char* r = tag.bytes.data();
    for (size_t pointer :
         {kTag.plotOutline, kTag.plot, kTag.iconPath, kTag.genreDescription, kTag.episodeName})
      EXPECT_EQ(At<const void*>(r, pointer), nullptr) << "pointer at " << pointer;
    EXPECT_EQ(TimeAt(r, kTag.firstAired), 0);
    for (size_t number : {kTag.genreType, kTag.genreSubType, kTag.parentalRating, kTag.starRating,
                          kTag.seriesNumber, kTag.episodeNumber, kTag.episodePartNumber})
      EXPECT_EQ(At<int32_t>(r, number), 0) << "number at " << number;
    EXPECT_EQ(r[kTag.notify], 0);
  }
}

TEST_F(FactSheetHostTest, DirectStreamPlaysTransportPackets) {
  Create();
  std::vector<unsigned char> record = ChannelRecord(2);
  ASSERT_TRUE(SlotAs<bool (*)(const void*)>(kOpenLiveStream)(record.data()));
  auto read = SlotAs<int (*)(unsigned char*, unsigned int)>(kReadLiveStream);
  std::vector<unsigned char> stream;
  std::vector<unsigned char> chunk(188 * 64);
  auto deadline = std::chrono::steady_clock::now() + kStuck;
  // Asks for 200 packets, 37600 bytes, in reads of at most 64 packets or 12032 bytes, so at least
  // four reads are needed. A read that returns nothing is simply repeated, and the deadline keeps
  // a silent stream from hanging the test.
  while (stream.size() < 188 * 200 && std::chrono::steady_clock::now() < deadline) {
    int n = read(chunk.data(), static_cast<unsigned int>(chunk.size()));
    if (n > 0)
      stream.insert(stream.end(), chunk.begin(), chunk.begin() + n);
  }
  // Closed before the assertions, so that a failure does not leave the stream open.
  SlotAs<void (*)()>(kCloseLiveStream)();
  ASSERT_GE(stream.size(), 188u * 200);
  // A transport packet is 188 bytes and begins with 0x47. Checking each whole packet from the
  // first byte on shows that the stream starts on a packet boundary and that no bytes were lost or
  // added between reads.
  for (size_t i = 0; i + 188 <= stream.size(); i += 188)
    ASSERT_EQ(stream[i], 0x47) << "no sync byte at " << i;
}

}  // namespace
