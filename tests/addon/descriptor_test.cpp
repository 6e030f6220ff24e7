// The add-on folder beside the built library: the descriptor and the settings definition that
// the host reads, and that the library's own assumptions agree with them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kFolder = fs::path(ZARVO_ADDON_LIBRARY).parent_path();

std::string Text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every capture of `pattern`'s first group in `text`, in order.
std::vector<std::string> All(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

std::string SettingElement(const std::string& settings, const std::string& id) {
  std::smatch match;
  const std::regex re("<setting[^>]*id=\"" + id + "\"[^>]*>");
  return std::regex_search(settings, match, re) ? match.str() : std::string();
}

TEST(DescriptorTest, AddonXmlNamesTheAddonAndTheLibraryBesideIt) {
  EXPECT_EQ(kFolder.filename(), "pvr.zarvo.tv");
  const std::string xml = Text(kFolder / "addon.xml");
  ASSERT_FALSE(xml.empty());
  EXPECT_EQ(All(xml, "<addon[^>]*\\sid=\"([^\"]*)\""), std::vector<std::string>{"pvr.zarvo.tv"});
  EXPECT_EQ(All(xml, "<addon[^>]*\\sversion=\"([^\"]*)\""), std::vector<std::string>{"0.5.0"});
  EXPECT_EQ(All(xml, "point=\"(xbmc\\.pvrclient)\""), std::vector<std::string>{"xbmc.pvrclient"});
  EXPECT_EQ(All(xml, "<import addon=\"xbmc\\.pvr\" version=\"([^\"]*)\""),
            std::vector<std::string>{"1.9.0"});
  const std::vector<std::string> linuxLibrary = All(xml, "library_linux=\"([^\"]*)\"");
  ASSERT_EQ(linuxLibrary, std::vector<std::string>{"libXBMC_Zarvo.TV.so"});
  EXPECT_TRUE(fs::exists(kFolder / linuxLibrary[0]));
  // The folder carries only this system's library, so it claims no other platform.
  EXPECT_EQ(All(xml, "library_(wind|osx|android)"), std::vector<std::string>{});
  EXPECT_EQ(All(xml, "<platform>([^<]*)</platform>"), std::vector<std::string>{"linux"});
  const std::vector<std::string> provider = All(xml, "provider-name=\"([^\"]*)\"");
  ASSERT_EQ(provider.size(), 1u);
  EXPECT_NE(provider[0], "pvr.zarvo.tv") << "a name, not the id";
}

TEST(DescriptorTest, IconIsA256PixelSquarePng) {
  const std::string png = Text(kFolder / "icon.png");
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  auto be32 = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 256u);  // IHDR width
  EXPECT_EQ(be32(20), 256u);  // IHDR height
}

TEST(DescriptorTest, EveryStringHasARussianText) {
  const fs::path languages = kFolder / "resources" / "language";
  const std::string english = Text(languages / "English" / "strings.po");
  const std::string russian = Text(languages / "Russian" / "strings.po");
  ASSERT_FALSE(russian.empty());
  const std::vector<std::string> ids = All(english, "msgctxt \"#(\\d+)\"");
  EXPECT_EQ(All(russian, "msgctxt \"#(\\d+)\""), ids);
  const std::vector<std::string> texts =
      All(russian, "msgctxt \"#\\d+\"\nmsgid \"[^\"]*\"\nmsgstr \"([^\"]+)\"");
  EXPECT_EQ(texts.size(), ids.size()) << "a string without its Russian text";
}

TEST(DescriptorTest, SettingsDefinitionMatchesWhatTheLibraryReads) {
  const std::string settings = Text(kFolder / "resources" / "settings.xml");
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(All(settings, "<setting[^>]*\\sid=\"([^\"]*)\""),
            (std::vector<std::string>{"login", "password", "enable_timeshift", "timeshift_max_size",
                                      "add_favorites_group", "streamer"}));
  EXPECT_NE(SettingElement(settings, "password").find("option=\"hidden\""), std::string::npos);
  // The library takes these defaults when the host cannot deliver a switch.
  EXPECT_NE(SettingElement(settings, "enable_timeshift").find("default=\"false\""),
            std::string::npos);
  EXPECT_NE(SettingElement(settings, "add_favorites_group").find("default=\"true\""),
            std::string::npos);
  // The library reads the streamer as the entry's index: an enum, not a label list.
  const std::string streamer = SettingElement(settings, "streamer");
  EXPECT_NE(streamer.find("type=\"enum\""), std::string::npos);
  EXPECT_NE(streamer.find("default=\"0\""), std::string::npos);
  // The cache bound is read as an index too; its default is the library's own (4 GiB).
  const std::string cacheBound = SettingElement(settings, "timeshift_max_size");
  EXPECT_NE(cacheBound.find("type=\"enum\""), std::string::npos);
  EXPECT_NE(cacheBound.find("default=\"2\""), std::string::npos);

  // Every label the definition uses has an English text.
  const std::string strings = Text(kFolder / "resources" / "language" / "English" / "strings.po");
  std::set<std::string> defined;
  for (const std::string& id : All(strings, "msgctxt \"#(\\d+)\""))
    defined.insert(id);
  std::vector<std::string> used = All(settings, "label=\"(\\d+)\"");
  for (const std::string& list : All(settings, "lvalues=\"([^\"]*)\"")) {
    for (const std::string& id : All(list, "(\\d+)"))
      used.push_back(id);
  }
  EXPECT_GE(used.size(), 6u);
  for (const std::string& id : used)
    EXPECT_EQ(defined.count(id), 1u) << "label " << id;
}

}  // namespace
