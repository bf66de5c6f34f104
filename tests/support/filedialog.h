#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <functional>

namespace testsupport {

/// Answers the file dialog that `open` brings up, from within the dialog's
/// own event loop: types `path` into its name field and accepts it, as a user
/// may do, or cancels the dialog when `path` is empty. Returns whether a
/// dialog came up and was answered so. For widget tests.
inline bool answerFileDialog(const QString& path, const std::function<void()>& open) {
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        if (path.isEmpty()) {
            dialog->reject();
            answered = true;
            return;
        }
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) {
            dialog->reject();
            return;
        }
        edit->setText(path);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
        answered = true;
    });
    poll.start(20);
    open();
    return answered;
}

} // namespace testsupport
