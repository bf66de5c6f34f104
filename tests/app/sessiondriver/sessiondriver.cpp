// A Qt plugin that a user-session test loads into the unchanged program
// (QT_QPA_GENERIC_PLUGINS=kivsessiondriver): it connects to the test's local
// socket named in KIV_SESSION_DRIVER and acts on the program's widgets, found
// by their object names, as a user's mouse and keyboard would.
//
// One command per line, one reply line each ("ok ..." or "error ..."):
//   get <target> <property>      a property's value as text
//   set <target> <property> <v>  sets a property from text (a scroll bar's
//                                value, as a user drags it)
//   geometry <target>            x y width height on the screen
//   count <target>               how many widgets match
//   items <target>               a combo box's entries, joined by '|'
//   pixmapsize <target>          width height of the picture a label shows
//   click <target>               a left click in the widget's middle (on
//                                a check box's or radio button's indicator)
//   type <target> <text>         select the field's text and type over it
//   key <target> <Return|Escape> one key press
//   choose <target> <text>       pick a combo box entry as from its list
//   offerport <target> <port>    a port list offering `port`, as a refresh
//                                that found it leaves it (the system's list
//                                never names a pseudo-terminal)
//   trigger <action>             trigger a QAction by object name
//   menuentry <menu> <index>     trigger a menu's entry
//   menutexts <menu>             a menu's entry texts, joined by '|'
//   raise <target>               raise a window to the top
//   resize <target> <w> <h>      resize the target's window as a window
//                                manager would: never below its minimum
//   cuttexts <target>            every text of the target's window that its
//                                widget cannot show whole, joined by tabs
// A target is a path of '/'-separated steps: first a visible top-level
// window (object or class name), then descendants by object or class name;
// "name#n" is the n-th match counted left to right, then top to bottom.
// Clicks, keys and triggered actions, which may open a modal dialog, run
// after the reply is sent; menu entries at once.
//
// With KIV_RELEASE_TRACER set, the driver has the test's system-call tracer
// let go of the program when the application deletes it, near the program's
// end: LeakSanitizer, which checks the program as it ends, cannot work in a
// traced process.
#include "buttonclick.h"
#include "untrace.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "textroom.h"

#include <algorithm>

namespace {

bool matches(const QObject* object, const QString& name) {
    return object->objectName() == name || object->inherits(name.toLatin1().constData());
}

// Widgets in the order a reader meets them on the screen.
void sortOnScreen(QList<QWidget*>& widgets) {
    std::stable_sort(widgets.begin(), widgets.end(), [](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapToGlobal(QPoint(0, 0));
        const QPoint pb = b->mapToGlobal(QPoint(0, 0));
        return pa.x() != pb.x() ? pa.x() < pb.x() : pa.y() < pb.y();
    });
}

QWidget* findTarget(const QString& path) {
    const QStringList steps = path.split('/');
    QWidget* current = nullptr;
    for (int i = 0; i < steps.size(); ++i) {
        QString name = steps[i];
        int index = 0;
        const int hash = name.indexOf('#');
        if (hash > 0) {
            index = name.mid(hash + 1).toInt();
            name.truncate(hash);
        }
        QList<QWidget*> found;
        if (!current) {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->isVisible() && matches(window, name))
                    found << window;
        } else {
            for (QWidget* child : current->findChildren<QWidget*>())
                if (child->isVisible() && matches(child, name))
                    found << child;
            sortOnScreen(found);
        }
        if (index < 0 || index >= found.size())
            return nullptr;
        current = found[index];
    }
    return current;
}

int countTargets(const QString& path) {
    const int slash = path.lastIndexOf('/');
    QWidget* parent = slash > 0 ? findTarget(path.left(slash)) : nullptr;
    const QString name = path.mid(slash + 1);
    int n = 0;
    if (slash > 0 && !parent)
        return 0;
    const QList<QWidget*> candidates =
        parent ? parent->findChildren<QWidget*>() : QApplication::topLevelWidgets();
    for (QWidget* w : candidates)
        if (w->isVisible() && matches(w, name))
            ++n;
    return n;
}

QAction* findAction(const QString& name) {
    for (QWidget* window : QApplication::topLevelWidgets())
        for (QAction* action : window->findChildren<QAction*>(name))
            return action;
    return nullptr;
}

QMenu* findMenu(const QString& name) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(window); menu && menu->objectName() == name)
            return menu;
        if (auto* menu = window->findChild<QMenu*>(name))
            return menu;
    }
    return nullptr;
}

class SessionDriver : public QObject {
public:
    explicit SessionDriver(const QString& serverName) {
        socket.setParent(this);
        connect(&socket, &QLocalSocket::readyRead, this, &SessionDriver::readCommands);
        socket.connectToServer(serverName);
    }

    ~SessionDriver() override {
        // The windows, panels and boards are gone by now, and the program
        // reaches no one any more.
        if (qEnvironmentVariableIsSet("KIV_RELEASE_TRACER") &&
            !testsupport::releaseTracer(QCoreApplication::applicationPid()))
            qWarning("[SessionDriver::~SessionDriver] the tracer did not let go");
    }

private:
    void readCommands() {
        while (socket.canReadLine()) {
            const QString line = QString::fromUtf8(socket.readLine()).trimmed();
            QString reply = run(line);
            reply.replace('\n', QLatin1String("\\n"));
            socket.write(reply.toUtf8() + '\n');
            socket.flush();
        }
    }

    QString run(const QString& line) {
        const QString command = line.section(' ', 0, 0);
        const QString target = line.section(' ', 1, 1);
        const QString argument = line.section(' ', 2);
        const QString fail = QStringLiteral("error ");

        if (command == QLatin1String("count"))
            return QStringLiteral("ok %1").arg(countTargets(target));
        if (command == QLatin1String("trigger")) {
            QPointer<QAction> action = findAction(target);
            if (!action)
                return fail + "no action " + target;
            QTimer::singleShot(0, action, [action] { action->trigger(); });
            return QStringLiteral("ok");
        }
        if (command == QLatin1String("menutexts") || command == QLatin1String("menuentry")) {
            QMenu* menu = findMenu(target);
            if (!menu)
                return fail + "no menu " + target;
            const QList<QAction*> entries = menu->actions();
            if (command == QLatin1String("menutexts")) {
                QStringList texts;
                for (QAction* entry : entries)
                    texts << entry->text();
                return QStringLiteral("ok ") + texts.join('|');
            }
            const int index = argument.toInt();
            if (index < 0 || index >= entries.size() || !entries[index]->isEnabled())
                return fail + "no enabled entry " + argument;
            // At once: the menu may be rebuilt, and its entries deleted,
            // before a deferred trigger would run.
            entries[index]->trigger();
            return QStringLiteral("ok");
        }

        QWidget* widget = findTarget(target);
        if (!widget)
            return fail + "no visible widget " + target;
        if (command == QLatin1String("get")) {
            const QVariant value = widget->property(argument.toLatin1().constData());
            if (!value.isValid())
                return fail + "no property " + argument;
            return QStringLiteral("ok ") + value.toString();
        }
        if (command == QLatin1String("set")) {
            const QByteArray name = argument.section(' ', 0, 0).toLatin1();
            const QVariant before = widget->property(name.constData());
            QVariant wanted(argument.section(' ', 1));
            if (!before.isValid() || !wanted.convert(before.userType()) ||
                !widget->setProperty(name.constData(), wanted))
                return fail + "cannot set " + argument;
            return QStringLiteral("ok");
        }
        if (command == QLatin1String("geometry")) {
            const QRect rect = widget->isWindow()
                                   ? widget->frameGeometry()
                                   : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
            return QStringLiteral("ok %1 %2 %3 %4")
                .arg(rect.x())
                .arg(rect.y())
                .arg(rect.width())
                .arg(rect.height());
        }
        if (command == QLatin1String("cuttexts"))
            return QStringLiteral("ok ") +
                   testsupport::textroom::cutTexts(widget->window()).join(QLatin1Char('\t'));
        if (command == QLatin1String("resize")) {
            QWidget* window = widget->window();
            const QSize wanted(argument.section(' ', 0, 0).toInt(),
                               argument.section(' ', 1, 1).toInt());
            window->resize(wanted.expandedTo(window->minimumSizeHint()));
            return QStringLiteral("ok %1 %2").arg(window->width()).arg(window->height());
        }
        if (command == QLatin1String("raise")) {
            widget->raise();
            widget->activateWindow();
            return QStringLiteral("ok");
        }
        if (command == QLatin1String("click")) {
            if (!widget->isEnabled())
                return fail + target + " is disabled";
            QPointer<QWidget> button = widget;
            QTimer::singleShot(0, widget, [button] {
                if (auto* pressable = qobject_cast<QAbstractButton*>(button.data()))
                    testsupport::clickButton(pressable);
                else if (button)
                    QTest::mouseClick(button, Qt::LeftButton);
            });
            return QStringLiteral("ok");
        }
        if (command == QLatin1String("type")) {
            if (!widget->isEnabled())
                return fail + target + " is disabled";
            widget->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(widget, argument);
            return QStringLiteral("ok");
        }
        if (command == QLatin1String("key")) {
            const Qt::Key key =
                argument == QLatin1String("Escape") ? Qt::Key_Escape : Qt::Key_Return;
            QPointer<QWidget> receiver = widget;
            QTimer::singleShot(0, widget, [receiver, key] {
                if (receiver)
                    QTest::keyClick(receiver, key);
            });
            return QStringLiteral("ok");
        }
        if (command == QLatin1String("pixmapsize")) {
            auto* label = qobject_cast<QLabel*>(widget);
            const QPixmap picture = label ? label->pixmap(Qt::ReturnByValue) : QPixmap();
            if (picture.isNull())
                return fail + target + " shows no picture";
            return QStringLiteral("ok %1 %2").arg(picture.width()).arg(picture.height());
        }
        auto* combo = qobject_cast<QComboBox*>(widget);
        if (command == QLatin1String("items") && combo) {
            QStringList texts;
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
            return QStringLiteral("ok ") + texts.join('|');
        }
        if (command == QLatin1String("choose") && combo) {
            const int index = combo->findText(argument);
            if (index < 0 || !combo->isEnabled())
                return fail + "cannot choose " + argument;
            combo->setCurrentIndex(index);
            emit combo->activated(index);
            emit combo->textActivated(argument);
            return QStringLiteral("ok");
        }
        if (command == QLatin1String("offerport") && combo) {
            combo->clear();
            combo->addItem(argument);
            combo->setCurrentIndex(0);
            if (auto* connect = combo->parentWidget()->findChild<QWidget*>(
                    QStringLiteral("toolButton_Connect")))
                connect->setEnabled(true);
            return QStringLiteral("ok");
        }
        return fail + "cannot " + command + " on " + target;
    }

    QLocalSocket socket;
};

} // namespace

class SessionDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "sessiondriver.json")

public:
    QObject* create(const QString& key, const QString&) override {
        if (key.compare(QLatin1String("kivsessiondriver"), Qt::CaseInsensitive) != 0)
            return nullptr;
        const QString server = qEnvironmentVariable("KIV_SESSION_DRIVER");
        if (server.isEmpty())
            return nullptr;
        // The application deletes the object at its end.
        return new SessionDriver(server);
    }
};

#include "sessiondriver.moc"
