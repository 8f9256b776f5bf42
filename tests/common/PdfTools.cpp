/*
 * Gives the tests one way to run a PDF tool and get back its exit code and standard output. On
 * Windows run() picks by program name between qpdf's job code and a small reader of document
 * facts, both in the process, and turns exceptions into exit codes. Elsewhere it starts the named
 * program and waits for it. Read finished before exitCode, which stays -1 when the tool did not
 * run.
 */
#include "PdfTools.h"

#ifdef Q_OS_WIN

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFLogger.hh>

#include <sstream>
#include <string>
#include <vector>

namespace {

PdfTools::Run runQpdf(const QStringList &arguments)
{
    std::vector<std::string> strings{"qpdf"};
    for (const QString &argument : arguments)
        strings.push_back(argument.toStdString()); // qpdf takes file names in UTF-8 on Windows
    // These pointers look into strings, so strings has to be complete before the first one is
    // taken; a later push_back could move the text.
    std::vector<const char *> argv;
    for (const std::string &s : strings)
        argv.push_back(s.c_str());
    argv.push_back(nullptr);

    std::ostringstream out;
    std::ostringstream err;
    PdfTools::Run run;
    run.finished = true;
    try {
        QPDFJob job;
        job.setMessagePrefix("qpdf");
        // A logger of its own keeps the job's output out of the test program's streams.
        auto logger = QPDFLogger::create();
        logger->setOutputStreams(&out, &err);
        job.setLogger(logger);
        job.initializeFromArgv(argv.data());
        job.run();
        run.exitCode = job.getExitCode();
    } catch (const std::exception &e) {
        err << e.what();
        run.exitCode = 2;
    }
    run.output = QString::fromStdString(out.str());
    return run;
}

PdfTools::Run runPdfInfo(const QStringList &arguments)
{
    QString password;
    QString file;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // A value follows -upw; of the other arguments the last one is the file.
        if (arguments[i] == QLatin1String("-upw") && i + 1 < arguments.size())
            password = arguments[++i];
        else
            file = arguments[i];
    }
    PdfTools::Run run;
    run.finished = true;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(file.toStdString().c_str(), password.toStdString().c_str());
        QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
        for (const char *key : {"Creator", "Producer", "CreationDate", "ModDate"}) {
            QPDFObjectHandle value = info.isDictionary() ? info.getKey(std::string("/") + key) : QPDFObjectHandle();
            if (value.isString())
                run.output += QStringLiteral("%1 %2\n")
                                  .arg(QString::fromLatin1(key) + u':', -15)
                                  .arg(QString::fromStdString(value.getUTF8Value()));
        }
        // The width -15 pads on the right: "Pages:" gets nine spaces, so the values line up.
        run.output += QStringLiteral("%1 %2\n")
                          .arg(QStringLiteral("Encrypted:"), -15)
                          .arg(pdf.isEncrypted() ? QStringLiteral("yes") : QStringLiteral("no"));
        run.output += QStringLiteral("%1 %2\n").arg(QStringLiteral("Pages:"), -15).arg(pdf.getAllPages().size());
        run.exitCode = 0;
    } catch (const std::exception &) {
        run.exitCode = 1;
    }
    return run;
}

} // namespace

namespace PdfTools {

bool available(const QString &program)
{
    return program == QLatin1String("qpdf") || program == QLatin1String("pdfinfo");
}

Run run(const QString &program, const QStringList &arguments)
{
    if (program == QLatin1String("qpdf"))
        return runQpdf(arguments);
    if (program == QLatin1String("pdfinfo"))
        return runPdfInfo(arguments);
    // An unknown program leaves finished false and exitCode -1.
    return {};
}

} // namespace PdfTools

#else

#include <QProcess>

namespace PdfTools {

bool available(const QString &)
{
    return true;
}

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run run;
    // A failed start, a crash or more than 60 seconds all give finished false.
    run.finished = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
    run.exitCode = run.finished ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    return run;
}

} // namespace PdfTools

#endif
