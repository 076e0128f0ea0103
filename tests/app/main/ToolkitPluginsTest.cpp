// The app's toolkit start, from a copy of the program in a folder someone else filled: plugins
// beside it, a qt.conf beside it naming other folders, plugin folders in the toolkit's variables
// and on the command line. The toolkit loads its plugins from its installed folder only.
#include <QDir>
#include <QLibraryInfo>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "brevold-toolkit-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

void place(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Runs the program with extra variables; its standard output.
std::string run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& variables) {
    std::string command = "env";
    for (const auto& [name, value] : variables)
        command += " '" + name + "=" + value + "'";
    for (const auto& part : argv)
        command += " '" + part + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string output;
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
    return output;
}

TEST(ToolkitPlugins, AProgramCopyLoadsOnlyTheToolkitsInstalledPlugins) {
    const fs::path installed = QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).canonicalPath().toStdString();
    const fs::path offscreen = installed / "platforms" / "libqoffscreen.so";
    const fs::path gif = installed / "imageformats" / "libqgif.so";
    ASSERT_TRUE(fs::exists(offscreen)) << offscreen;
    ASSERT_TRUE(fs::exists(gif)) << gif;

    Folder folder;
    const fs::path here = fs::canonical(folder.path);
    const fs::path program = here / "brevold-app";
    place(BREVOLD_TEST_TOOLKIT_PROBE, program);
    fs::permissions(program, fs::perms::owner_all);
    // Plugins where the toolkit would look: beside the program, in the folders of a qt.conf
    // beside it, in the variables' folders and in the command line's.
    for (const fs::path& root : {here, here / "conf", here / "variable"}) {
        place(offscreen, root / "platforms" / "libqoffscreen.so");
        place(gif, root / "imageformats" / "libqgif.so");
    }
    place(offscreen, here / "qpa" / "libqoffscreen.so");
    place(offscreen, here / "option" / "libqoffscreen.so");
    write(here / "qt.conf", "[Paths]\nPrefix=" + (here / "conf").string() + "\nPlugins=" + (here / "conf").string() + "\n");
    write(here / "unreadable.img", std::string(64, '\x5a'));

    const std::map<std::string, std::string> base{{"QT_QPA_PLATFORM", "offscreen"},
                                                  {"BREVOLD_TEST_UNREADABLE_IMAGE", (here / "unreadable.img").string()}};
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::vector<std::string> arguments;
    } cases[] = {
        {"beside the program", {}, {}},
        {"QT_PLUGIN_PATH", {{"QT_PLUGIN_PATH", (here / "variable").string()}}, {}},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", {{"QT_QPA_PLATFORM_PLUGIN_PATH", (here / "qpa").string()}}, {}},
        {"-platformpluginpath", {}, {"-platformpluginpath", (here / "option").string()}},
        {"--platformpluginpath", {}, {"--platformpluginpath", (here / "option").string()}},
        {"-platformpluginpath=", {}, {"-platformpluginpath=" + (here / "option").string()}},
    };
    for (const auto& c : cases) {
        auto variables = base;
        variables.insert(c.variables.begin(), c.variables.end());
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        argv.push_back("--kept-argument");
        const std::string output = run(argv, variables);
        EXPECT_NE(output.find("kept\n"), std::string::npos) << c.name << "\n" << output;
        EXPECT_NE(output.find("mapped " + offscreen.string() + "\n"), std::string::npos) << c.name << "\n" << output;
        EXPECT_EQ(output.find("mapped " + here.string() + "/"), std::string::npos) << c.name << "\n" << output;
        EXPECT_EQ(output.find("platformpluginpath"), std::string::npos) << c.name << "\n" << output;
        EXPECT_NE(output.find("argument --kept-argument\n"), std::string::npos) << c.name << "\n" << output;
    }
}

// Variables that name modules for the libraries under the toolkit are gone before it starts.
TEST(ToolkitPlugins, VariablesThatNameCodeAreRemoved) {
    Folder folder;
    std::map<std::string, std::string> variables{{"QT_QPA_PLATFORM", "offscreen"}};
    for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML2_IMPORT_PATH", "GCONV_PATH",
                             "OPENSSL_CONF", "OPENSSL_MODULES", "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0",
                             "GIO_EXTRA_MODULES", "GTK_MODULES", "LIBGL_DRIVERS_PATH", "__EGL_VENDOR_LIBRARY_DIRS",
                             "VK_ICD_FILENAMES", "LIBVA_DRIVERS_PATH", "ALSA_CONFIG_PATH", "SPA_PLUGIN_DIR"})
        variables[name] = folder.path.string();
    const std::string output = run({BREVOLD_TEST_TOOLKIT_PROBE}, variables);
    EXPECT_NE(output.find("kept\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("set "), std::string::npos) << output;
}

} // namespace
