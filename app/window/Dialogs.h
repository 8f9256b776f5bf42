#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

class QWidget;

// Every message box, question, password prompt and file or folder dialog of
// the program goes through here. The real code shows the real modal dialog;
// a test installs a Dialogs::Script, which records what would have been shown
// and gives the answers it was told to give.
namespace Dialogs {

// A plain modal message box with the application title and an OK button.
void information(QWidget *parent, const QString &text);

// The message that a run has ended, as information() shows it, with a second
// button, openCaption, beside OK for opening the outputs' folder. True when
// that button was pressed; Escape and closing the box mean OK.
bool completion(QWidget *parent, const QString &text, const QString &openCaption);

// A modal error box with the error icon and the application title.
void error(QWidget *parent, const QString &text);

// A modal box with the warning icon, the application title and an OK button.
void warning(QWidget *parent, const QString &text);

// A Yes/No question with the application title; true for Yes.
bool question(QWidget *parent, const QString &text);

// A modal input box with a masked, empty entry field and OK and Cancel; the
// entered text, or nullopt when cancelled.
std::optional<QString> password(QWidget *parent, const QString &title, const QString &prompt);

// The file-open dialog for PDF files, several files at once, starting in
// startFolder (empty: where the system starts it); the chosen files in the
// dialog's order, empty when cancelled.
QStringList openPdfFiles(QWidget *parent, const QString &startFolder);

// The file-save dialog for a PDF file, adding ".pdf" to a name typed without
// an extension and not asking before replacing; empty when cancelled.
QString savePdfFile(QWidget *parent, const QString &initialPath);

// A folder chooser starting at startFolder; empty when cancelled.
QString existingFolder(QWidget *parent, const QString &startFolder);

// A picture-open dialog for one file; empty when cancelled.
QString openPicture(QWidget *parent);

// The application title every box shows.
QString applicationTitle();

enum class Kind {
    Information,
    Error,
    Question,
    Password,
    OpenFiles,
    SaveFile,
    Folder,
    Picture,
    Warning
};

struct Shown
{
    Kind kind;
    QString title;
    QString text;   // message text, or the prompt, or the starting path
    QString button; // a completion's open button (recorded as Information)
};

// While one exists, no real dialog is shown: each call is recorded in shown
// and answered from the matching queue, or as cancelled (No) when that queue
// is empty.
class Script
{
public:
    Script();
    ~Script();
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;

    std::deque<bool> questions;
    std::deque<std::optional<QString>> passwords;
    std::deque<QStringList> files; // answers of openPdfFiles
    std::deque<QString> paths;     // answers of savePdfFile, existingFolder and openPicture
    std::deque<bool> openFolder;   // answers of completion: true presses its open button

    QList<Shown> shown;

    // The texts of the recorded calls of one kind, in order.
    QStringList texts(Kind kind) const;
    // Forgets what was recorded.
    void clearShown() { shown.clear(); }
};

} // namespace Dialogs
