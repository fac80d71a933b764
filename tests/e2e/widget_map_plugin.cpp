// A Qt plug-in of the end-to-end test, loaded into the real programs it
// starts (QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS=jxwidgetmap:<folder>):
// several times a second it writes where every shown widget with an object
// name is, relative to its window, to <folder>/<pid>.map, so that the test
// clicks on widgets found by object name instead of on coordinates of its
// own. The programs themselves know nothing of it.
#include <QApplication>
#include <QDir>
#include <QGenericPlugin>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

namespace {

class WidgetMap : public QObject {
public:
    explicit WidgetMap(const QString& folder) : file_(QDir(folder).filePath(QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".map"))) {
        QDir().mkpath(folder);
        connect(&timer_, &QTimer::timeout, this, &WidgetMap::write);
        timer_.start(150);
    }

private:
    // One line a widget: object name, window title, x, y, width, height
    // (tab separated; the place relative to the window's top left corner).
    void write() {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (!app) return;
        QByteArray text;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            const QByteArray title = top->windowTitle().toUtf8();
            QList<QWidget*> all = top->findChildren<QWidget*>();
            all.prepend(top);
            for (QWidget* w : all) {
                if (w->objectName().isEmpty() || !w->isVisible()) continue;
                const QPoint at = w->mapTo(top, QPoint(0, 0));
                text += w->objectName().toUtf8() + '\t' + title + '\t' + QByteArray::number(at.x()) + '\t' +
                        QByteArray::number(at.y()) + '\t' + QByteArray::number(w->width()) + '\t' +
                        QByteArray::number(w->height()) + '\n';
            }
        }
        if (text == last_) return;
        QSaveFile f(file_);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(text);
        if (f.commit()) last_ = text;
    }

    QString file_;
    QTimer timer_;
    QByteArray last_;
};

}  // namespace

class WidgetMapPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "widget_map_plugin.json")
public:
    // `parameters`: what follows the plug-in's name in QT_QPA_GENERIC_PLUGINS,
    // here the file the map is written to.
    QObject* create(const QString& key, const QString& parameters) override {
        if (key.compare(QStringLiteral("jxwidgetmap"), Qt::CaseInsensitive) != 0 || parameters.isEmpty()) return nullptr;
        return new WidgetMap(parameters);
    }
};

#include "widget_map_plugin.moc"
