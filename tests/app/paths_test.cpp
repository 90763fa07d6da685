/*
 * Checks where the program keeps its files, with the known folders and the reported system version
 * replaced through compat test hooks on a scratch folder; the fixture clears every override
 * afterwards. Asking for a file creates the data root and its parents with mode 0700. An empty
 * data folder is an error rather than a fall back to the current directory, and a folder that
 * cannot be made is reported with its path.
 */
#include "app/Paths.h"

#include "compat/KnownFolders.h"
#include "compat/VersionApi.h"
#include "qcl/Error.h"
#include "qcl/String.h"

#include "../support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace
{
std::wstring wide(const std::string& text)
{
    return qcl::string::utf8ToUtf16(text);
}

unsigned modeOf(const std::string& path)
{
    struct stat status = {};
    // Permission, set-id and sticky bits, or all ones when stat fails so no expected mode can
    // match.
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0xFFFFFFFF;
}

class PathsTest : public testing::Test
{
protected:
    // Each override a test may set is cleared, so no test sees another's folders.
    void TearDown() override
    {
        compat::setKnownFolderForTesting(FOLDERID_LocalAppDataLow, std::nullopt);
        compat::setKnownFolderForTesting(FOLDERID_LocalAppData, std::nullopt);
        compat::setReportedVersionForTesting({});
        compat::setKnownFolderForTesting(FOLDERID_Profile, std::nullopt);
    }

    test::ScratchFolder mFolder;
};
} // namespace

TEST_F(PathsTest, DataRootIsCreatedPrivateWithItsParentsBeforeAnyFileIsNamed)
{
    compat::setKnownFolderForTesting(FOLDERID_LocalAppDataLow, wide(mFolder / "home/.local/share"));
    const std::string root = mFolder / "home/.local/share/quillmere/Wayfold";

    EXPECT_EQ(dwl::Paths::configurationFile(), wide(root + "/Configuration"));
    EXPECT_TRUE(std::filesystem::is_directory(root));
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(mFolder / "home/.local/share/quillmere"), 0700u);
    EXPECT_EQ(dwl::Paths::databaseFile(), wide(root + "/Data"));
    EXPECT_EQ(dwl::Paths::lockFile(), wide(root + "/Lock"));
    EXPECT_EQ(dwl::Paths::dataRoot(), wide(root));
}

TEST_F(PathsTest, SystemVersionChoosesTheDataFolder)
{
    compat::setKnownFolderForTesting(FOLDERID_LocalAppDataLow, wide(mFolder / "low"));
    compat::setKnownFolderForTesting(FOLDERID_LocalAppData, wide(mFolder / "local"));
    EXPECT_EQ(dwl::Paths::dataRoot(), wide(mFolder / "low/quillmere/Wayfold"));
    // With version 5.1.2600 reported, LocalAppData is used instead of LocalAppDataLow, which was
    // chosen while no version was set.
    compat::setReportedVersionForTesting({5, 1, 2600});
    EXPECT_EQ(dwl::Paths::dataRoot(), wide(mFolder / "local/quillmere/Wayfold"));
}

TEST_F(PathsTest, NoDataFolderIsAnErrorAndNothingGoesToTheCurrentDirectory)
{
    compat::setKnownFolderForTesting(FOLDERID_LocalAppDataLow, std::wstring());
    const auto before = std::filesystem::current_path();
    // Run inside the scratch folder, so a root taken relative to the current directory would show
    // up there.
    ASSERT_EQ(::chdir(mFolder.path().c_str()), 0);
    EXPECT_THROW(dwl::Paths::lockFile(), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(mFolder / "Wayfold"));
    std::filesystem::current_path(before);
}

TEST_F(PathsTest, FolderThatCannotBeCreatedIsReportedWithItsPath)
{
    mFolder.writeFile("file");
    // A plain file where the data folder's parent should be makes creating it fail.
    compat::setKnownFolderForTesting(FOLDERID_LocalAppDataLow, wide(mFolder / "file"));
    try
    {
        dwl::Paths::dataRoot();
        FAIL() << "no error";
    }
    catch (const qcl::SystemError& error)
    {
        EXPECT_EQ(error.message().rfind(L"Cannot create directory '", 0), 0u)
            << qcl::string::utf16ToUtf8(error.message());
    }
}

TEST_F(PathsTest, WayfoldFolderLiesInsideItsConfiguredParent)
{
    compat::setKnownFolderForTesting(FOLDERID_Profile, L"/home/tester");
    EXPECT_EQ(dwl::Paths::defaultFolderLocation(), L"/home/tester");
    EXPECT_EQ(dwl::Paths::wayfoldFolder(L"/srv/Sync"), L"/srv/Sync/Wayfold");
    // A root parent gives /Wayfold, with no doubled slash.
    EXPECT_EQ(dwl::Paths::wayfoldFolder(L"/"), L"/Wayfold");
}

TEST_F(PathsTest, ServerListBesideTheProgramComesFirstThenTheInstalledOne)
{
    EXPECT_EQ(dwl::Paths::serverListFilesFor(L"/opt/w/bin"),
              (std::vector<std::wstring>{L"/opt/w/bin/Servers.json",
                                         L"/opt/w/share/quillmere-wayfold/Servers.json"}));
}
