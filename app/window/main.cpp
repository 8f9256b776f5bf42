#include "app/window/Main.h"
#include "app/ExitCleanup.h"
#include "app/FastAllocator.h"
#include "app/Trim.h"
#include "settings/window/UnitSettings.h"

#include <QApplication>
#include <QString>

namespace {

// "/remove", with blanks and control characters around it, asks the program
// to end at once: installers call it so before removing the program.
bool isRemoveSwitch(const char *argument)
{
    return trimmedOfControls(QString::fromLocal8Bit(argument)) == QLatin1String("/remove");
}

} // namespace

int main(int argc, char *argv[])
{
    // Looked at before the application object exists, so that the switch
    // works without a display and nothing at all is shown or read.
    if (argc > 1 && isRemoveSwitch(argv[1]))
        return 0;

    FastAllocator::restartTuned(argv);
    ExitCleanup::installHandlers();
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Folidex"));

    TFormTest window;
    window.setSettingsForm(new TsettingsForm(window, &window));
    window.show();
    return app.exec();
}
