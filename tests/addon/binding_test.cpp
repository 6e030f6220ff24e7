// The add-on's binding of the host's helper libraries, through real dlopen of the real helpers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "faulty_host.h"
#include "in_process_host.h"
#include "libXBMC_addon.h"
#include "libXBMC_pvr.h"

namespace {

// RTLD_NOLOAD yields a handle only when the library is already in the process, so the probe never
// loads it itself. A successful probe takes a reference of its own, and without the dlclose the
// helper would stay loaded and the later "not loaded" checks would fail.
bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr)
    return false;
  dlclose(handle);
  return true;
}

// XBMC's own file names for this machine, written out rather than taken from the binding.
#if defined(__x86_64__) && defined(__linux__)
#define kAddonHelperFile "libXBMC_addon-x86_64-linux.so"
#define kPvrHelperFile "libXBMC_pvr-x86_64-linux.so"
// Each sizeof counts one terminator, so this compares the two lengths at compile time. The
// characters themselves are compared at run time, in the message that
// MissingLibraryFailsWithTheLoaderMessage looks for.
static_assert(sizeof(ADDON_HELPER_LIBRARY) == sizeof("/library.xbmc.addon/" kAddonHelperFile),
              "the binding looks for XBMC's file name");
#else
// On other targets only the common start of the name is given, which is enough for the substring
// searches below.
#define kAddonHelperFile "libXBMC_addon-"
#define kPvrHelperFile "libXBMC_pvr-"
#endif

// The macro begins with a slash, so the folder is joined without one.
const std::string kAddonHelper = std::string(ZARVO_HELPER_DIR) + ADDON_HELPER_LIBRARY;
const std::string kPvrHelper = std::string(ZARVO_HELPER_DIR) + PVR_HELPER_LIBRARY;

TEST(BindingTest, BothHelpersRegisterAndReleaseCleanly) {
  InProcessHost host;
  {
    // The inner block ends the helpers' lives while the host still exists, so the checks after it
    // see what their destructors did.
    CHelper_libXBMC_addon addon;
    CHelper_libXBMC_pvr pvr;
    ASSERT_TRUE(addon.RegisterMe(host.Handle()));
    ASSERT_TRUE(pvr.RegisterMe(host.Handle()));
    EXPECT_TRUE(host.IsAddonRegistered());
    EXPECT_TRUE(host.IsPvrRegistered());
    EXPECT_TRUE(IsLoaded(kAddonHelper));
    EXPECT_TRUE(IsLoaded(kPvrHelper));

    // Calls travel through the helper library to the host and back.
    host.SetSetting("login", "viewer");
    char text[1024] = {};
    ASSERT_TRUE(addon.GetSetting("login", text));
    EXPECT_STREQ(text, "viewer");
    // The format is expanded before the host is called, so the host receives one finished text,
    // "code 7".
    addon.QueueNotification(QUEUE_ERROR, "%s %d", "code", 7);
    ASSERT_EQ(host.Notifications().size(), 1u);
    EXPECT_EQ(host.Notifications()[0].text, "code 7");
    pvr.TriggerChannelGroupsUpdate();
    EXPECT_EQ(host.ChannelGroupsUpdateRequests(), 1);
  }
  // Release unregisters, then unloads.
  EXPECT_FALSE(host.IsAddonRegistered());
  EXPECT_FALSE(host.IsPvrRegistered());
  EXPECT_FALSE(IsLoaded(kAddonHelper));
  EXPECT_FALSE(IsLoaded(kPvrHelper));
}

TEST(BindingTest, NotificationIsCutAtItsBufferNotOverrun) {
  InProcessHost host;
  CHelper_libXBMC_addon addon;
  ASSERT_TRUE(addon.RegisterMe(host.Handle()));
  // 20000 characters go in and 16383 arrive: a 16384-byte buffer less its terminator.
  std::string longText(20000, 'x');
  addon.QueueNotification(QUEUE_INFO, "%s", longText.c_str());
  ASSERT_EQ(host.Notifications().size(), 1u);
  EXPECT_EQ(host.Notifications()[0].text.size(), 16383u);
}

TEST(BindingTest, MissingLibraryFailsWithTheLoaderMessage) {
  FaultyHost host("/nonexistent/helpers", "");
  CHelper_libXBMC_addon addon;
  CHelper_libXBMC_pvr pvr;
  // The loader's message goes to stderr, so the capture has to begin before the first RegisterMe.
  // Both failures are then searched for in the same captured text.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(addon.RegisterMe(host.Handle()));
  EXPECT_FALSE(pvr.RegisterMe(host.Handle()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unable to load /nonexistent/helpers/library.xbmc.addon/" kAddonHelperFile),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Unable to load /nonexistent/helpers/library.xbmc.pvr/" kPvrHelperFile),
            std::string::npos)
      << err;
  EXPECT_EQ(host.CallCount(HostCall::RegisterAddon), 0u);
}

TEST(BindingTest, LibraryLackingAFunctionFailsAndStaysUnloaded) {
  FaultyHost host(ZARVO_BROKEN_HELPERS, "");
  const std::string broken = std::string(ZARVO_BROKEN_HELPERS) + ADDON_HELPER_LIBRARY;
  CHelper_libXBMC_addon addon;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(addon.RegisterMe(host.Handle()));
  std::string err = testing::internal::GetCapturedStderr();
  // Finding the text at position 0 makes this a test of how the message begins, so nothing may be
  // printed before it.
  EXPECT_EQ(err.rfind("Unable to assign function ", 0), 0u) << err;
  EXPECT_NE(err.find("XBMC_file_exists"), std::string::npos) << err;
  // The addon object is still alive here, so the failed RegisterMe must have closed the library
  // itself and not left that to the destructor.
  EXPECT_FALSE(IsLoaded(broken));
  // The register function was never reached.
  EXPECT_EQ(host.CallCount(HostCall::RegisterAddon), 0u);
}

TEST(BindingTest, NullRegisterResultFailsRegistration) {
  FaultyHost host;
  host.SetFailing(HostCall::RegisterAddon, true);
  host.SetFailing(HostCall::RegisterPvr, true);
  {
    CHelper_libXBMC_addon addon;
    CHelper_libXBMC_pvr pvr;
    EXPECT_FALSE(addon.RegisterMe(host.Handle()));
    EXPECT_FALSE(pvr.RegisterMe(host.Handle()));
    // One call each shows that the helpers were loaded and their register functions reached, so
    // the failure comes from the host's answer and not from loading.
    EXPECT_EQ(host.CallCount(HostCall::RegisterAddon), 1u);
    EXPECT_EQ(host.CallCount(HostCall::RegisterPvr), 1u);
  }
  // Loaded but not registered: release unloads without unregistering.
  EXPECT_FALSE(IsLoaded(kAddonHelper));
  EXPECT_FALSE(IsLoaded(kPvrHelper));
}

TEST(InProcessHostTest, SpecialPathsStayInsideTheirFolder) {
  InProcessHost host;
  EXPECT_EQ(host.TranslatePath("special://userdata/addon_data/pvr.zarvo.tv/timeshift.ts"),
            host.UserdataDir() + "/addon_data/pvr.zarvo.tv/timeshift.ts");
  // A path that climbs out of the special folder translates to an empty text, while a plain path,
  // as below, comes back unchanged.
  EXPECT_EQ(host.TranslatePath("special://userdata/../../etc/passwd"), "");
  EXPECT_EQ(host.TranslatePath("/tmp/plain.ts"), "/tmp/plain.ts");
}

}  // namespace
