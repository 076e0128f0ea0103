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
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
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

// The value of a variable the probe lists, or "(none)".
std::string variableValue(const std::string& output, const std::string& name) {
    const std::string key = "\nvariable " + name + "=";
    const auto at = output.find(key);
    if (at == std::string::npos)
        return "(none)";
    const auto start = at + key.size();
    return output.substr(start, output.find('\n', start) - start);
}

// The variables the app sets to its own values: GStreamer keeps no registry (none it could read or
// write, should the switch go unread), scans no folder and forks no scanner.
std::map<std::string, std::string> pinnedVariables() {
    return {
        {"GST_REGISTRY_DISABLE", "yes"},
        {"GST_PLUGIN_SYSTEM_PATH_1_0", ""},
        {"GST_PLUGIN_SYSTEM_PATH", ""},
        {"GST_PLUGIN_PATH_1_0", "(none)"},
        {"GST_PLUGIN_PATH", "(none)"},
        {"GST_REGISTRY_1_0", "/dev/null/gstreamer-registry.bin"},
        {"GST_REGISTRY", "/dev/null/gstreamer-registry.bin"},
        {"GST_REGISTRY_FORK", "no"},
        {"GST_REGISTRY_UPDATE", "(none)"},
        {"ORC_CODE", "backup"},
        {"VK_LOADER_LAYERS_DISABLE", "~implicit~"},
        {"MESA_SHADER_CACHE_DISABLE", "true"},
    };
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

// Runs the program with exactly these environment entries; its standard output.
std::string runWithEnvironment(const std::string& program, std::vector<std::string> entries) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string argv0 = program;
    char* argv[] = {argv0.data(), nullptr};
    pid_t pid = -1;
    const bool started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    std::array<char, 4096> buffer;
    for (ssize_t n; started && (n = ::read(out[0], buffer.data(), buffer.size())) > 0;)
        output.append(buffer.data(), static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    EXPECT_TRUE(started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << output;
    return output;
}

// The app keeps the variables of its list and drops every other before the toolkit starts: those
// that name modules or registries of modules for the toolkit or the libraries below it (GStreamer's
// registry among them: a registry file of the caller's, kept as it stood, names the caller's
// library as the camera plugin), and names no list knows, which a newer library may read.
TEST(ToolkitPlugins, OnlyTheListedVariablesReachTheToolkit) {
    Folder folder;
    const std::string place = folder.path.string();
    struct Case {
        std::string entry;
        bool kept;
    };
    const Case cases[] = {
        {"QT_QPA_PLATFORM=offscreen", true},
        {"HOME=" + place, true},
        {"XDG_DATA_DIRS=/usr/share", true},
        {"LC_TIME=C.UTF-8", true},
        {"QT_SCALE_FACTOR=1", true},
        {"BREVOLD_TRACE=", true},
        {"LD_LIBRARY_PATH=/usr/lib", true},  // the agent judges its folders
        {"GST_REGISTRY=" + place + "/registry.bin", false},
        {"GST_REGISTRY_1_0=" + place + "/registry.bin", false},
        {"GST_REGISTRY_UPDATE=no", false},
        {"GST_REGISTRY_FORK=yes", false},
        {"GST_PLUGIN_PATH=" + place, false},
        {"GST_PLUGIN_SYSTEM_PATH_1_0=" + place, false},
        {"QT_PLUGIN_PATH=" + place, false},
        {"QT_QPA_PLATFORM_PLUGIN_PATH=" + place, false},
        {"QT_XCB_GL_INTEGRATION=" + place, false},
        {"QML2_IMPORT_PATH=" + place, false},
        {"GCONV_PATH=" + place, false},
        {"OPENSSL_CONF=" + place + "/openssl.cnf", false},
        {"OPENSSL_MODULES=" + place, false},
        {"GIO_EXTRA_MODULES=" + place, false},
        {"GSETTINGS_BACKEND=memory", false},
        {"GTK_MODULES=" + place, false},
        {"GDK_PIXBUF_MODULE_FILE=" + place + "/loaders.cache", false},
        {"LIBGL_DRIVERS_PATH=" + place, false},
        {"__EGL_VENDOR_LIBRARY_DIRS=" + place, false},
        {"VK_ICD_FILENAMES=" + place + "/icd.json", false},
        {"LIBVA_DRIVERS_PATH=" + place, false},
        {"ALSA_CONFIG_PATH=" + place, false},
        {"SPA_PLUGIN_DIR=" + place, false},
        {"LD_PRELOAD=", false},
        {"XLOCALEDIR=" + place, false},
        {"SOME_LIBRARY_MODULE_DIR=" + place, false},
        {"NOEQUALS", false},
        {"=nameless", false},
    };
    std::vector<std::string> entries;
    for (const Case& c : cases)
        entries.push_back(c.entry);
    const std::string output = runWithEnvironment(BREVOLD_TEST_TOOLKIT_PROBE, entries);
    EXPECT_NE(output.find("kept\n"), std::string::npos) << output;
    const auto pins = pinnedVariables();
    for (const Case& c : cases) {
        const bool listed = output.find("\nvariable " + c.entry + "\n") != std::string::npos;
        EXPECT_EQ(listed, c.kept) << c.entry << "\n" << output;
        // Nor under another value than the app's own.
        if (const auto equals = c.entry.find('='); !c.kept && equals != std::string::npos && equals > 0) {
            const std::string name = c.entry.substr(0, equals);
            if (const auto pin = pins.find(name); pin != pins.end())
                EXPECT_EQ(variableValue(output, name), pin->second) << c.entry;
            else
                EXPECT_EQ(output.find("\nvariable " + name + "="), std::string::npos) << c.entry;
        }
    }
}

// Whatever the caller's environment says, the libraries below the toolkit look for code nowhere
// the caller chooses, and write none at run time: GStreamer keeps no registry, scans no folder
// (neither its installed one, whose plugins' start-up may read the user's folders, nor the user's
// data folder, which it scans when its system path is unset) and forks no scanner; ORC runs its
// built-in code instead of writing and mapping a file of generated code, Vulkan's loader takes no
// implicit layers, and Mesa takes no compiled shader back from the user's cache.
TEST(ToolkitPlugins, TheLibrariesBelowLookForCodeNowhereTheCallerChooses) {
    Folder folder;
    const std::string place = folder.path.string();
    const std::vector<std::string> callers[] = {
        {"QT_QPA_PLATFORM=offscreen", "HOME=" + place, "XDG_STATE_HOME=" + place + "/state", "XDG_DATA_HOME=" + place + "/data"},
        {"QT_QPA_PLATFORM=offscreen", "HOME=" + place, "XDG_DATA_HOME=" + place + "/data", "GST_PLUGIN_SYSTEM_PATH=",
         "GST_PLUGIN_PATH=" + place, "ORC_CODE=compile", "VK_LOADER_LAYERS_DISABLE=", "MESA_SHADER_CACHE_DISABLE=false",
         "GST_REGISTRY_1_0=" + place + "/r.bin", "GST_REGISTRY_DISABLE=no", "GST_REGISTRY_UPDATE=no"},
    };
    for (const auto& entries : callers) {
        const std::string output = runWithEnvironment(BREVOLD_TEST_TOOLKIT_PROBE, entries);
        EXPECT_NE(output.find("kept\n"), std::string::npos) << output;
        for (const auto& [name, value] : pinnedVariables())
            EXPECT_EQ(variableValue(output, name), value) << name << "\n" << output;
    }
}

} // namespace
