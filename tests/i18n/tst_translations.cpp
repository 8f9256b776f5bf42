/*
 * Loads small language files into a TAppLanguages engine bound to a real TFormTest window, and
 * checks both what the controls then show and what getTranslation returns for a key. Each test
 * gets a new window and a new Dialogs::Script, which records the messages shown, while the
 * temporary folder and its file counter last for the whole run. The remaining tests cover loading
 * one file over another, a missing file, finding controls by name and the room that long captions
 * get.
 */
#include "WidgetTest.h"
#include "app/window/Dialogs.h"
#include "app/window/Main.h"
#include "i18n/window/UnitLanguages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What the user sees of a control's caption.
QString caption(QWidget *window, const QString &name)
{
    // The name must belong to a widget, since the result is cast to QWidget below without a check.
    // If nothing is found, the null pointer falls through each qobject_cast to the last line.
    QObject *object = TAppLanguages::FindComponent(window, name);
    // A tab page does not hold its own caption. QTabWidget keeps its pages in an inner
    // QStackedWidget, so the page's parent is the stack, the stack's parent is the tab widget, and
    // the text is read from there by the page's index.
    if (auto *stack =
            object ? qobject_cast<QStackedWidget *>(static_cast<QWidget *>(object)->parentWidget()) : nullptr) {
        auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget());
        return tabs->tabText(tabs->indexOf(static_cast<QWidget *>(object)));
    }
    if (auto *group = qobject_cast<QGroupBox *>(object))
        return group->title();
    if (auto *label = qobject_cast<QLabel *>(object))
        return label->text();
    // Push buttons, radio buttons and check boxes all derive from QAbstractButton, so one branch
    // serves them.
    if (auto *button = qobject_cast<QAbstractButton *>(object))
        return button->text();
    // An edit has contents and no caption. They are returned so that a test can see that loading
    // left them alone.
    if (auto *edit = qobject_cast<QLineEdit *>(object))
        return edit->text();
    // A text no control carries, so a missing control cannot pass for one whose caption is
    // expected to be empty.
    return "<no such control>";
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineSetsCaptionAndText_data();
    void lineSetsCaptionAndText();
    void secondFileKeepsWhatItDoesNotName();
    void missingFileChangesNothing();
    void findComponentIgnoresLetterCase();
    void longCaptionsStayWhole();

private:
    QString writeFile(const QByteArray &bytes);

    QTemporaryDir m_dir;
    // Not reset between tests, so every file written to the shared folder gets a name of its own:
    // lang1.ini, lang2.ini and so on.
    int m_files = 0;
    TFormTest *m_window = nullptr;
    Dialogs::Script *m_dialogs = nullptr;
};

void TestTranslations::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestTranslations::init()
{
    // The script is created before the window and deleted after it, so it is in place for the
    // window's whole life.
    m_dialogs = new Dialogs::Script;
    m_window = new TFormTest;
}

void TestTranslations::cleanup()
{
    // The engines are local to the test functions and therefore already gone when the window they
    // point to is deleted.
    delete m_window;
    delete m_dialogs;
}

QString TestTranslations::writeFile(const QByteArray &bytes)
{
    const QString path = m_dir.filePath(QString("lang%1.ini").arg(++m_files));
    QFile file(path);
    // QVERIFY returns without a value and cannot be used in a function that returns a QString, so
    // a failed write ends the run through qFatal. On success the QFile is closed as it goes out of
    // scope, before the caller loads the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestTranslations::lineSetsCaptionAndText_data()
{
    // Each row checks two results of one file: control and shown are for the window, key and text
    // for the lookup. They name different things where a line is meant to reach only one of the
    // two.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");

    QTest::newRow("tab page") << QByteArray("TabSplit=Teilen\n") << "TabSplit"
                              << "Teilen"
                              << "TabSplit"
                              << "Teilen";
    // The key is asked for in capitals to show that the lookup ignores letter case as well.
    QTest::newRow("button, blanks trimmed") << QByteArray("cmd_merge = Merge them!  \r\n") << "cmd_merge"
                                            << "Merge them!"
                                            << "CMD_MERGE"
                                            << "Merge them!";
    QTest::newRow("group box title") << QByteArray("frm_split_method=Methode\n") << "frm_split_method"
                                     << "Methode"
                                     << "frm_split_method"
                                     << "Methode";
    QTest::newRow("radio button") << QByteArray("r_mix2_method2=Jede\n") << "r_mix2_method2"
                                  << "Jede"
                                  << "r_mix2_method2"
                                  << "Jede";
    QTest::newRow("check box") << QByteArray("chk_merge_ovr=Replace\n") << "chk_merge_ovr"
                               << "Replace"
                               << "chk_merge_ovr"
                               << "Replace";
    QTest::newRow("label, name in other letter case") << QByteArray("LBL_SPLIT_PAGES=Seiten\n") << "lbl_split_pages"
                                                      << "Seiten"
                                                      << "lbl_split_pages"
                                                      << "Seiten";
    QTest::newRow("header, blanks, name twice: second wins")
        << QByteArray("[Labels]\n\nLabel14=first\n\nlabel14=second\n") << "Label14"
        << "second"
        << "Label14"
        << "second";
    // An empty value is not passed over: the control loses its built-in caption, and the key gives
    // an empty text.
    QTest::newRow("empty value empties the caption") << QByteArray("cmd_split_dest=\n") << "cmd_split_dest"
                                                     << ""
                                                     << "cmd_split_dest"
                                                     << "";
    QTest::newRow("a=b=c") << QByteArray("cmd_mix_run=Mix=now\n") << "cmd_mix_run"
                           << "Mix"
                           << "cmd_mix_run"
                           << "Mix";
    // If the mark stayed on the first key, the name would no longer match TabMerge and the page
    // would keep its old caption.
    QTest::newRow("UTF-8 with byte-order mark on the first key")
        << QByteArray("\xEF\xBB\xBFTabMerge=Zusammenf\xC3\xBCgen\n") << "TabMerge"
        << QString::fromUtf8("Zusammenf\xC3\xBCgen") << "TabMerge" << QString::fromUtf8("Zusammenf\xC3\xBCgen");
    QTest::newRow("Windows-1252") << QByteArray("TabMix=M\xE9lange\n") << "TabMix"
                                  << QString::fromUtf8("M\xC3\xA9lange") << "TabMix"
                                  << QString::fromUtf8("M\xC3\xA9lange");
    // The entry can be looked up, but the edit keeps "filename", because its text is input and not
    // a caption.
    QTest::newRow("edit has no caption") << QByteArray("split_base_filename=zzz\n") << "split_base_filename"
                                         << "filename"
                                         << "split_base_filename"
                                         << "zzz";
    // The line names no control that is checked here. cmd_merge stands for the rest of the window
    // and must still show its built-in caption.
    QTest::newRow("text key only") << QByteArray("ProtectDocuments=Protect\n") << "cmd_merge"
                                   << "Merge files!"
                                   << "protectdocuments"
                                   << "Protect";
    // The bracket belongs to the name, so the entry is "[TabAbout" and the page TabAbout keeps
    // "About".
    QTest::newRow("blank then [ is an entry") << QByteArray(" [TabAbout=Info\n") << "TabAbout"
                                              << "About"
                                              << "[TabAbout"
                                              << "Info";
}

void TestTranslations::lineSetsCaptionAndText()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, control);
    QFETCH(QString, shown);
    QFETCH(QString, key);
    QFETCH(QString, text);

    TAppLanguages engine(m_window);
    engine.LoadTranslations(writeFile(file));
    QCOMPARE(caption(m_window, control), shown);
    QCOMPARE(engine.getTranslation(key), text);
    // A file that loads must not bring up any message.
    QVERIFY(m_dialogs->shown.isEmpty());
}

void TestTranslations::secondFileKeepsWhatItDoesNotName()
{
    TAppLanguages engine(m_window);
    // This file is read from the languages folder beside the test program, so it has to be there
    // before the test runs.
    engine.LoadTranslations(QApplication::applicationDirPath() + "/languages/English.ini");
    engine.LoadTranslations(writeFile("TabSplit=Teilen\nGridPages=Seiten\n"));
    QCOMPARE(caption(m_window, "TabSplit"), QString("Teilen"));
    QCOMPARE(caption(m_window, "TabMerge"), QString("Merge"));
    QCOMPARE(engine.getTranslation("GridPages"), QString("Seiten"));
    // The second file does not name GridPath, so this text can only have survived from
    // English.ini.
    QCOMPARE(engine.getTranslation("GridPath"), QString("Folder"));
}

void TestTranslations::missingFileChangesNothing()
{
    TAppLanguages engine(m_window);
    // Loaded first so that there is a translation to lose when the next load fails.
    engine.LoadTranslations(writeFile("TabSplit=Teilen\n"));
    const QString missing = m_dir.filePath("Klingon.ini");
    engine.LoadTranslations(missing);
    // Comparing the whole list also shows that the message, with its full path, came exactly once.
    QCOMPARE(m_dialogs->texts(Dialogs::Kind::Information), QStringList{"Unable to load language file " + missing});
    QCOMPARE(m_dialogs->shown.first().title, QString("Folidex"));
    QCOMPARE(caption(m_window, "TabSplit"), QString("Teilen"));
    QCOMPARE(engine.getTranslation("TabSplit"), QString("Teilen"));
}

void TestTranslations::findComponentIgnoresLetterCase()
{
    QCOMPARE(TAppLanguages::FindComponent(m_window, "MERGESTRINGGRID")->objectName(), QString("MergeStringGrid"));
    QCOMPARE(TAppLanguages::FindComponent(m_window, "tababout")->objectName(), QString("TabAbout"));
    QCOMPARE(TAppLanguages::FindComponent(m_window, "nothing_here"), nullptr);
    QCOMPARE(TAppLanguages::FindComponent(nullptr, "TabAbout"), nullptr);
    // A dialog of the window keeps its own controls.
    auto *dialog = new QDialog(m_window);
    // "Ok" is only the caption. The search goes by object name, which is set on the next line.
    auto *ok = new QPushButton("Ok", dialog);
    ok->setObjectName("Command2");
    // The dialog is a child of the window, yet a search from the window must not go into it. A
    // search that starts at the dialog finds the same button.
    QCOMPARE(TAppLanguages::FindComponent(m_window, "Command2"), nullptr);
    QCOMPARE(TAppLanguages::FindComponent(dialog, "command2"), ok);
    // Only a to z fold: a name with another letter must match as written.
    QCOMPARE(TAppLanguages::FindComponent(m_window,
                                          QString::fromUtf8("TAB\xC3\x84"
                                                            "BOUT")),
             nullptr);
}

void TestTranslations::longCaptionsStayWhole()
{
    TAppLanguages engine(m_window);
    engine.LoadTranslations(writeFile("TabMerge=Zusammenf\xC3\xBCgen von Dateien\n"
                                      "Label15=Seite, beginnend mit der Seite Nummer\n"
                                      "r_split_method4=Jede einzelne Seite aus\n"));
    auto *tabs = m_window->findChild<QTabWidget *>("PageControl1");
    const int merge = tabs->indexOf(m_window->findChild<QWidget *>("TabMerge"));
    // The tab has to be wider than its text alone, or the caption would be cut short.
    QVERIFY(tabs->tabBar()->tabRect(merge).width() > tabs->fontMetrics().horizontalAdvance(tabs->tabText(merge)));
    // The long caption must not change the first tab, which keeps its size of 100 by 40.
    QCOMPARE(tabs->tabBar()->tabRect(0).size(), QSize(100, 40));
    for (const char *name : {"Label15", "r_split_method4"}) {
        auto *control = m_window->findChild<QWidget *>(name);
        // The size hint is the width the control needs for its text, so it must not exceed the
        // width it has. The name is printed on failure, since both controls share this line.
        QVERIFY2(control->sizeHint().width() <= control->width(), name);
    }
    // The control keeps its place.
    QCOMPARE(m_window->findChild<QWidget *>("Label15")->pos(), QPoint(238, 120));
}

// The moc file is included below because the class with Q_OBJECT is declared in a source file and
// not in a header.
FOLIDEX_ISOLATED_GUI_TEST_MAIN(TestTranslations)

#include "tst_translations.moc"
