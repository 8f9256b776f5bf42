/*
 * Shows the program's modal boxes and file dialogs, or plays them from a script. The dialog
 * functions first look at activeScript: when it is set they record the call, take any answer they
 * need from its queue and return without opening a window. Otherwise the Qt dialog runs and blocks
 * until the user answers. An exhausted queue gives the same value as a cancelled dialog, so
 * callers need not tell the two modes apart.
 */
#include "app/window/Dialogs.h"

#include "settings/window/PictureDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace Dialogs {

namespace {

// Null means real dialogs. The Script object belongs to whoever created it; its constructor and
// destructor set and clear this pointer.
Script *activeScript = nullptr;

const QString PdfFilter = QStringLiteral("PDF file (*.pdf)");

// Answers are used up from the front, so they must be queued in the order the calls will come.
// savePdfFile, existingFolder and openPicture share one queue and therefore one order.
template<typename T>
T takeAnswer(std::deque<T> &queue, const T &cancelled)
{
    if (queue.empty())
        return cancelled;
    // Copied, because pop_front destroys the element that front() refers to.
    const T answer = queue.front();
    queue.pop_front();
    return answer;
}

// Needs an active script, which the callers have checked. It suits calls under the application
// title without an extra button; completion and password append their own entries for that reason.
void record(Kind kind, const QString &text)
{
    activeScript->shown.append({kind, applicationTitle(), text, QString()});
}

} // namespace

Script::Script()
{
    // Scripts cannot be nested: the destructor sets the pointer to null and does not bring back an
    // earlier script.
    Q_ASSERT(!activeScript);
    activeScript = this;
}

Script::~Script()
{
    activeScript = nullptr;
}

QStringList Script::texts(Kind kind) const
{
    QStringList list;
    for (const Shown &s : shown) {
        if (s.kind == kind)
            list.append(s.text);
    }
    return list;
}

QString applicationTitle()
{
    const QString title = QGuiApplication::applicationDisplayName();
    // Qt falls back to the application name when no display name is set, so the fixed title serves
    // only when both are empty.
    return title.isEmpty() ? QStringLiteral("Folidex") : title;
}

void information(QWidget *parent, const QString &text)
{
    if (activeScript)
        return record(Kind::Information, text);
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool completion(QWidget *parent, const QString &text, const QString &openCaption)
{
    if (activeScript) {
        activeScript->shown.append({Kind::Information, applicationTitle(), text, openCaption});
        return takeAnswer(activeScript->openFolder, false);
    }
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, parent);
    QPushButton *open = box.addButton(openCaption, QMessageBox::ActionRole);
    // With OK as both default and escape button, a plain Enter or Escape does not open the folder.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    // The added button has no standard button value to compare with, so the clicked button is
    // compared by its pointer.
    return box.clickedButton() == open;
}

void error(QWidget *parent, const QString &text)
{
    if (activeScript)
        return record(Kind::Error, text);
    QMessageBox box(QMessageBox::Critical, applicationTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

void warning(QWidget *parent, const QString &text)
{
    if (activeScript)
        return record(Kind::Warning, text);
    QMessageBox box(QMessageBox::Warning, applicationTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool question(QWidget *parent, const QString &text)
{
    if (activeScript) {
        record(Kind::Question, text);
        return takeAnswer(activeScript->questions, false);
    }
    QMessageBox box(QMessageBox::Question, applicationTitle(), text, QMessageBox::Yes | QMessageBox::No, parent);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> password(QWidget *parent, const QString &title, const QString &prompt)
{
    if (activeScript) {
        activeScript->shown.append({Kind::Password, title, prompt, QString()});
        return takeAnswer(activeScript->passwords, std::optional<QString>());
    }
    // Tells Cancel from an empty entry: OK with nothing typed returns an empty text, not nullopt.
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Password, QString(), &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

QStringList openPdfFiles(QWidget *parent, const QString &startFolder)
{
    if (activeScript) {
        record(Kind::OpenFiles, startFolder);
        return takeAnswer(activeScript->files, QStringList());
    }
    QStringList chosen = QFileDialog::getOpenFileNames(parent, QString(), startFolder, PdfFilter);
    // The lists, fields and messages show paths as the system writes them.
    for (QString &path : chosen)
        path = QDir::toNativeSeparators(path);
    return chosen;
}

QString savePdfFile(QWidget *parent, const QString &initialPath)
{
    if (activeScript) {
        record(Kind::SaveFile, initialPath);
        return takeAnswer(activeScript->paths, QString());
    }
    QFileDialog dialog(parent, QString(), initialPath, PdfFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

QString existingFolder(QWidget *parent, const QString &startFolder)
{
    if (activeScript) {
        record(Kind::Folder, startFolder);
        return takeAnswer(activeScript->paths, QString());
    }
    // A cancelled chooser gives an empty string, which the conversion leaves empty.
    return QDir::toNativeSeparators(QFileDialog::getExistingDirectory(parent, QString(), startFolder));
}

QString openPicture(QWidget *parent)
{
    if (activeScript) {
        record(Kind::Picture, QString());
        return takeAnswer(activeScript->paths, QString());
    }
    return QDir::toNativeSeparators(PictureDialog::choose(parent));
}

} // namespace Dialogs
