// All the box's text, in its windows or painted on pictures with the
// application's font, is drawn from one face of the CJK collection: the
// collection is opened once per weight, not once more for a fallback face.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <fstream>
#include <map>
#include <string>

#include "tests/support/qt_app.h"
#include "widgets/box_font.h"

namespace {

// Font files of the CJK collections mapped into this process, with how many
// times each is mapped.
std::map<std::string, int> cjk_mappings() {
    std::map<std::string, int> files;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash);
        if (file.find("CJK") != std::string::npos) ++files[file];
    }
    return files;
}

TEST(BoxFont, OneFaceOfTheCollectionForTextInAndOutOfTheWindows) {
    jxtest::qt_app();
    if (!QFontDatabase::families().contains(jx::box_font_family())) GTEST_SKIP() << "the box's font is not installed";
    jx::use_box_font_family();
    const QString text = QStringLiteral("插件管理 已就绪：开始游戏");

    // Text painted on a picture with the application's font, as artwork is.
    QImage picture(300, 60, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        p.drawText(10, 20, text);
        QFont bold = p.font();
        bold.setBold(true);
        p.setFont(bold);
        p.drawText(10, 45, text);
    }
    // Text in a window that names the family, as the box's windows do.
    QLabel label(text);
    QFont f(jx::box_font_family());
    f.setPixelSize(12);
    label.setFont(f);
    label.grab();
    f.setBold(true);
    label.setFont(f);
    label.grab();

    const auto files = cjk_mappings();
    ASSERT_FALSE(files.empty());
    for (const auto& [file, count] : files) EXPECT_EQ(count, 1) << file;
}

}  // namespace
