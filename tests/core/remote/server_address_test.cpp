#include <gtest/gtest.h>

#include "core/http/sync_error.h"
#include "core/remote/server_address.h"

namespace quorvane {
namespace {

TEST(NextcloudServerAddress, TypedAddressesBecomeTheInstanceBase) {
  const std::pair<const char*, const char*> cases[] = {
      {"cloud.example", "https://cloud.example"},
      {"  cloud.example:8443 \n", "https://cloud.example:8443"},
      {"HTTPS://Cloud.EXAMPLE/", "https://cloud.example"},
      {"https://cloud.example:443/", "https://cloud.example:443"},
      {"https://cloud.example/nc/index.php/apps/files/", "https://cloud.example/nc"},
      {"https://cloud.example/remote.php/dav/files/jean/", "https://cloud.example"},
      {"https://cloud.example/login/flow", "https://cloud.example"},
      {"https://cloud.example/ocs/v2.php", "https://cloud.example"},
      {"https://cloud.example/Index.php/x", "https://cloud.example/Index.php/x"},
      {"https://cloud.example/myapps/a/apps/b", "https://cloud.example/myapps/a"},
      {"https://cloud.example/nc?x=1#frag", "https://cloud.example/nc"},
      {"https://cloud.example//a//b//", "https://cloud.example/a/b"},
      {"https://cloud.example/M%C3%A9dias/", "https://cloud.example/M%C3%A9dias"},
      {"https://cloud.example/x?to=a@b", "https://cloud.example/x"},
      {"https://cloud.example/p@th", "https://cloud.example/p@th"},
  };
  for (const auto& [typed, expected] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(NextcloudServerAddress::parse(typed).string(), expected);
  }
}

TEST(NextcloudServerAddress, RefusalsCarryTheTrimmedText) {
  const std::pair<const char*, SyncError> cases[] = {
      {"", SyncError::invalidServerURL("")},
      {" \t\n", SyncError::invalidServerURL("")},
      {"https://jean:pw@cloud.example", SyncError::invalidServerURL("adresse contenant des identifiants")},
      {"jean@cloud.example/x", SyncError::invalidServerURL("adresse contenant des identifiants")},
      {" http://cloud.example ", SyncError::insecureServerURL("http://cloud.example")},
      {"HTTP://cloud.example", SyncError::insecureServerURL("HTTP://cloud.example")},
      {"ftp://cloud.example", SyncError::invalidServerURL("ftp://cloud.example")},
      {"cloud example", SyncError::invalidServerURL("cloud example")},
      {"https://", SyncError::invalidServerURL("https://")},
      {"https:///path", SyncError::invalidServerURL("https:///path")},
  };
  for (const auto& [typed, expected] : cases) {
    SCOPED_TRACE(typed);
    try {
      NextcloudServerAddress::parse(typed);
      ADD_FAILURE();
    } catch (const SyncError& error) {
      EXPECT_EQ(error, expected);
    }
  }
  EXPECT_TRUE(NextcloudServerAddress::embedsCredentials("a@b"));
  EXPECT_FALSE(NextcloudServerAddress::embedsCredentials("https://h/a@b"));
  EXPECT_FALSE(NextcloudServerAddress::embedsCredentials("h?x@y"));
  EXPECT_FALSE(NextcloudServerAddress::embedsCredentials("h#x@y"));
}

TEST(RemoteFolder, TypedFoldersBecomeRemotePaths) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  /Notes//Quorvane/ ", "/Notes/Quorvane"},
      {"Quorvane", "/Quorvane"},
      {"a b/C\\d/100%", "/a b/C\\d/100%"},
      {"a..b/..c", "/a..b/..c"},
      {"///", std::nullopt},
      {"", std::nullopt},
      {"a/../b", std::nullopt},
      {"./a", std::nullopt},
      {"a/..", std::nullopt},
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(RemoteFolder::normalize(typed), expected) << typed;
  EXPECT_EQ(RemoteFolder::normalize(RemoteFolder::defaultPath), std::string(RemoteFolder::defaultPath));
}

}  // namespace
}  // namespace quorvane
