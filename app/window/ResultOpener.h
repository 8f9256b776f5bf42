#pragma once

#include <QList>
#include <QString>

// Showing where a run's outputs are, in the desktop's file manager. A test
// installs a ResultOpener::Recorder, which records what would have been
// shown, and no file manager is started.
namespace ResultOpener {

struct Target
{
    QString folder; // the folder the outputs are in
    QString file;   // the one output to select in it, where the platform can; may be empty
    friend bool operator==(const Target &, const Target &) = default;
};

// Opens target's folder in the file manager. With a file, on Windows
// Explorer is started with that file selected, on Linux the file manager is
// asked over D-Bus (org.freedesktop.FileManager1) to show it, falling back to
// the folder where that fails. Nothing is shown for a folder that does not
// exist; failures are not reported.
void show(const Target &target);

// Explorer's command-line arguments that show file (a full path) selected:
// "/select," and the path in quotes, so that a comma in it cannot end it.
// Empty when the path could not be carried (a quote in it, or not a full
// path), and Explorer is not started then.
QString explorerArguments(const QString &file);

// While one exists, show() records each target here instead.
class Recorder
{
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    QList<Target> shown;
};

} // namespace ResultOpener
