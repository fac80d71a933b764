#include "box/shell/package_type.h"

#include <cstdlib>

#include <QBuffer>
#include <QGuiApplication>
#include <QPixmap>

#include "box/shell/artwork.h"
#include "box/shell/box_identity.h"
#include "common/fs/files.h"
#include "common/platform/data_folders.h"
#include "common/platform/paths.h"
#include "common/platform/process.h"

namespace jx::box {

namespace {

const char* const kMimeXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-jxw\">\n"
    "    <comment>Tarvel plug-in package</comment>\n"
    "    <comment xml:lang=\"zh_CN\">Tarvel盒子插件包</comment>\n"
    "    <glob pattern=\"*.jxw\"/>\n"
    "  </mime-type>\n"
    "</mime-info>\n";

// Writes `text` unless the file already holds it. True when the file changed.
bool write_if_different(const std::filesystem::path& file, const std::string& text) {
    auto old = fs::read_file(file);
    if (old && *old == text) return false;
    if (!fs::create_folder_path(file.parent_path())) return false;
    return fs::write_file_atomic(file, text);
}

}  // namespace

std::filesystem::path desktop_data_home() {
    if (const char* env = std::getenv("XDG_DATA_HOME"); env && *env && env[0] == '/') return env;
    return platform::home_folder() / ".local" / "share";
}

std::string quote_exec_argument(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The string escapes of the file format come on top of the quoting: every
    // backslash is written twice. A percent sign is a field code unless doubled.
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

bool register_package_type(const std::filesystem::path& program_folder,
                           const std::filesystem::path& data_home) {
    const auto installer = program_folder / kInstallerProgram;
    if (!fs::file_exists(installer)) return false;

    const bool mime_changed = write_if_different(data_home / kPackageMimeFile, kMimeXml);

    const std::string exec = quote_exec_argument(installer.string());
    if (!exec.empty()) {
        std::string entry =
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=JXWInstaller\n"
            "Name[zh_CN]=Tarvel插件安装程序\n"
            "Comment=Installs Tarvel plug-in packages\n"
            "Exec=" + exec + " %f\n"
            "MimeType=" + std::string(kPackageMimeType) + ";\n"
            "NoDisplay=true\n"
            "Terminal=false\n";
        write_if_different(data_home / kInstallerDesktopFile, entry);
    }

    if (mime_changed) {
        auto tool = platform::find_program("update-mime-database");
        if (!tool.empty()) platform::start_detached(tool, {(data_home / "mime").string()});
    }
    return true;
}

bool register_box_entry(const std::filesystem::path& program_folder, const std::filesystem::path& data_home,
                        const std::string& icon_png) {
    const std::string exec = quote_exec_argument((program_folder / kBoxProgram).string());
    if (exec.empty()) return false;
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tarvel Box\n"
        "Name[zh_CN]=" + std::string(kBoxTitle) + "\n"
        "GenericName=Mod manager for World of Tanks\n"
        "Comment=Browse, install, update and remove World of Tanks plug-ins\n"
        "Exec=" + exec + "\n"
        "Icon=" + std::string(kBoxIconName) + "\n"
        "StartupWMClass=" + std::string(kBoxWindowClass) + "\n"
        "Categories=Game;Utility;\n"
        "Terminal=false\n";
    write_if_different(data_home / kBoxDesktopFile, entry);
    if (!icon_png.empty()) write_if_different(data_home / kBoxIconFile, icon_png);
    return true;
}

namespace {

// The box icon as PNG bytes; empty without a GUI application (pictures need
// one). Drawn as an image: the start-up runs this off the GUI thread, where
// pixmaps may not be used.
std::string box_icon_png() {
    if (!qGuiApp) return {};
    const QImage icon = box_icon_image(256);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!icon.save(&buffer, "PNG")) return {};
    return bytes.toStdString();
}

}  // namespace

bool register_package_type() {
    // An installed program folder came with the system's entries, icon and
    // MIME type: nothing is written into the user's folders.
    if (platform::folder_layout() == platform::FolderLayout::Installed)
        return fs::file_exists(platform::program_folder() / kInstallerProgram);
    return register_package_type(platform::program_folder(), desktop_data_home());
}

void register_box_entry() {
    if (platform::folder_layout() == platform::FolderLayout::Installed) return;
    register_box_entry(platform::program_folder(), desktop_data_home(), box_icon_png());
}

}  // namespace jx::box
