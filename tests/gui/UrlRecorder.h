#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Receives the addresses the desktop is asked to open (a handler given to
// QDesktopServices::setUrlHandler), so that tests open nothing.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};
