#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "os/log.h"
#include "store/profile.h"
#include "tests/support/testhome.h"

namespace zentu {
namespace {

using testing::LogContains;
using testing::SJ;

class DirectoryTest : public testing::TempHome {};

TEST_F(DirectoryTest, SettingsResolveAgainstTheProgramDirectory) {
  // "@" stands for the program directory in the expectations.
  struct Case {
    const char* setting;
    const char* expected;
  };
  const Case cases[] = {
      {"D:\\Pages\\", "D:\\Pages"},
      {"D:/Pages/Sub/", "D:\\Pages\\Sub"},
      {"Z:\\", "Z:\\"},
      {"Z:", "Z:\\"},
      {"z:\\data\\\\", "z:\\data"},
      {"\\\\server\\share\\", "\\\\server\\share"},
      {"//server/share", "\\\\server\\share"},
      {"Pages/Sub/", "@\\Pages\\Sub"},
      {"Pages\\\\", "@\\Pages"},
      {"\\Pages", "@\\Pages"},
      {"./Pages", "@\\.\\Pages"},
      {"/srv/pages", "Z:\\srv\\pages"},
      {"/srv/pages/", "Z:\\srv\\pages"},
      // Two-byte characters whose second byte is 0x5C ("\") stay whole.
      {"表", "@\\表"},
      {"表\\", "@\\表"},
      {"ソ/能/", "@\\ソ\\能"},
      {"データ\\表\\ソ", "@\\データ\\表\\ソ"},
      {"D:\\能", "D:\\能"},
      {"/srv/表/", "Z:\\srv\\表"},
  };
  for (const Case& c : cases) {
    std::string expected = SJ(c.expected);
    if (expected[0] == '@') expected = home + expected.substr(1);
    EXPECT_EQ(ResolveDirectorySetting(SJ(c.setting), home), expected) << c.setting;
  }
}

TEST_F(DirectoryTest, ResolveDirectoriesFillsEveryDirectory) {
  Profile p;
  SetProfileDefaults(p);
  p.DataDirectory = SJ("表");
  p.TextDataDirectory = "/srv/text/";
  p.TimerDirectory = "";
  p.ConfigDirectory = "conf/";
  p.BackupDirectory = "E:\\bak";
  p.ErrorDirectory = "";
  p.DebugFlag = 1;
  ResolveDirectories(p);
  EXPECT_EQ(p.dirs.data, home + "\\" + SJ("表"));
  EXPECT_EQ(p.TextDataDirectory, "Z:\\srv\\text\\");  // kept in program form
  EXPECT_EQ(p.dirs.text, "Z:\\srv\\text");
  EXPECT_EQ(p.TimerDirectory, "Timer");
  EXPECT_EQ(p.dirs.timer, home + "\\Timer");
  EXPECT_EQ(p.dirs.config, home + "\\conf");
  EXPECT_EQ(p.dirs.backup, "E:\\bak");
  EXPECT_EQ(p.ErrorDirectory, "Error");
  EXPECT_EQ(p.dirs.error, home + "\\Error");
  EXPECT_EQ(p.dirs.exportDir, home + "\\Export");
  EXPECT_EQ(p.dirs.log, home + "\\Log");

  // The URL form turns separators into slashes but not the second byte of 表.
  std::string url = "file:///";
  for (char c : home) url += c == '\\' ? '/' : c;
  EXPECT_EQ(p.dirs.dataUrl, url + "/" + SJ("表"));
  EXPECT_TRUE(LogContains("Text Data Directory = Z:\\srv\\text"));
}

// The data and text directories are where every saved file's path starts: one spelling each.
TEST_F(DirectoryTest, DataAndTextDirectoriesLoseDotSegments) {
  struct Case {
    const char* data;
    const char* text;
    const char* dataDir;  // "@" stands for the program directory
    const char* textDir;
  };
  const Case cases[] = {
      {"./Pages", "/srv/a/./text/", "@\\Pages", "Z:\\srv\\a\\text"},
      {"Pages/../Data2", "/srv/a/b/../../text", "@\\Data2", "Z:\\srv\\text"},
      {"Z:\\x\\..\\..\\y", "Z:/t/./u", "Z:\\y", "Z:\\t\\u"},
      {"表\\..\\ソ", "", "@\\ソ", "@\\Text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Profile p;
    SetProfileDefaults(p);
    p.DataDirectory = SJ(c.data);
    p.TextDataDirectory = c.text;
    ResolveDirectories(p);
    auto expand = [&](const char* e) {
      std::string s = SJ(e);
      return s[0] == '@' ? home + s.substr(1) : s;
    };
    EXPECT_EQ(p.dirs.data, expand(c.dataDir));
    EXPECT_EQ(p.dirs.text, expand(c.textDir));
    EXPECT_EQ(p.dirs.dataUrl.find("/./"), std::string::npos) << p.dirs.dataUrl;
    EXPECT_EQ(p.dirs.dataUrl.find("/../"), std::string::npos) << p.dirs.dataUrl;
  }
}

TEST_F(DirectoryTest, ProxySettings) {
  struct Case {
    const char* value;
    SystemProxy expected;
  };
  const Case cases[] = {
      {"proxy:8080", {"proxy", 8080, true}},
      {"http://proxy.example.com:3128/", {"proxy.example.com", 3128, true}},
      {"http://user:secret@proxy.example.com:3128", {"proxy.example.com", 3128, true}},
      {"  proxy:81\n", {"proxy", 81, true}},
      {"[::1]:8080", {"::1", 8080, true}},
      {"proxy:1234567890", {"proxy", 123456789, true}},
      {":8080", {"", 80, false}},
      {"http://:8080/", {"", 80, false}},
      {"proxy", {"proxy", 80, false}},
      {"proxy:0", {"proxy", 80, false}},
      {"proxy:http", {"proxy", 80, false}},
      {"", {"", 80, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseProxySetting(c.value), c.expected) << c.value;

  ::unsetenv("http_proxy");
  ::setenv("HTTP_PROXY", "upper:3000", 1);
  EXPECT_EQ(ReadSystemProxy(), (SystemProxy{"upper", 3000, true}));
  ::setenv("http_proxy", "lower:4000", 1);
  EXPECT_EQ(ReadSystemProxy(), (SystemProxy{"lower", 4000, true}));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_FALSE(ReadSystemProxy().valid);
}

TEST(ProxyBypassTest, ListEntriesMatchHostsDomainsAddressesAndPorts) {
  struct Case {
    const char* list;
    const char* host;
    int port;
    bool bypassed;
  };
  const Case cases[] = {
      {"*", "anything.example", 80, true},
      {"localhost,127.0.0.1", "127.0.0.1", 8080, true},
      {"localhost, 127.0.0.1", "LOCALHOST", 80, true},
      {"example.org", "example.org", 80, true},
      {"example.org", "www.example.org", 80, true},
      {"example.org", "badexample.org", 80, false},
      {".example.org", "www.example.org", 80, true},
      {".example.org", "example.org", 80, true},
      {"*.example.org", "a.b.example.org", 80, true},
      {"example.org:8080", "example.org", 8080, true},
      {"example.org:8080", "example.org", 80, false},
      {"[::1]", "[::1]", 80, true},
      {"::1", "::1", 80, true},
      {"[::1]:8080", "::1", 80, false},
      {"internal", "internal.", 80, true},
      {"", "example.org", 80, false},
      {",,", "example.org", 80, false},
      {"other.org", "example.org", 80, false},
      {"example.org", "", 80, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProxyBypassListMatches(c.list, c.host, c.port), c.bypassed) << c.list << " / " << c.host << ":" << c.port;

  ::unsetenv("no_proxy");
  ::setenv("NO_PROXY", "example.org", 1);
  EXPECT_TRUE(SystemProxyBypassed("www.example.org", 80));
  ::setenv("no_proxy", "other.org", 1);  // the lower-case name wins, as with http_proxy
  EXPECT_FALSE(SystemProxyBypassed("www.example.org", 80));
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  EXPECT_FALSE(SystemProxyBypassed("www.example.org", 80));
}

}  // namespace
}  // namespace zentu
