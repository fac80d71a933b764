/*
 * Opens an http or https address in the desktop browser or, in test builds with JXBOX_OPEN_URL_LOG
 * set, appends it to that file instead.
 */
#include "updater/open_page.h"

#include <QDesktopServices>
#include <QFile>
#include <QUrl>

#include "jx/build_config.h"
#include "updater/update_args.h"

namespace jx::updater {

bool open_web_page(const std::string& url) {
    if (!is_web_address(url)) return false;
#if JX_TEST_HOOKS
    const QString log = qEnvironmentVariable("JXBOX_OPEN_URL_LOG");
    if (!log.isEmpty()) {
        QFile f(log);
        if (!f.open(QIODevice::Append)) return false;
        f.write(QByteArray::fromStdString(url) + "\n");
        return true;
    }
#endif
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace jx::updater
