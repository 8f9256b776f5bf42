/*
 * Asks the user for one picture file and shows a small preview while they browse. choose builds a
 * Qt file dialog, fills its filter list from nameFilters and links its current-file signal to
 * previewOf, which decodes the file anew at each change. Nothing is kept between calls: the dialog
 * and its label last only as long as choose runs.
 */
#include "settings/window/PictureDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>

namespace {

constexpr int PreviewSide = 200;

// Reads the picture scaled down to the preview's size, so that a large
// picture costs no more than a small one; a file that is no readable
// picture shows nothing.
QPixmap previewOf(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // A picture of 4000 by 2000 is read as 200 by 100. If the reader cannot tell the size
    // beforehand, it is invalid and the picture is read whole.
    if (size.isValid() && (size.width() > PreviewSide || size.height() > PreviewSide)) {
        size.scale(PreviewSide, PreviewSide, Qt::KeepAspectRatio);
        // A long strip of 10000 by 10 would scale to 200 by 0, so each side is kept at 1 or more.
        reader.setScaledSize(size.expandedTo(QSize(1, 1)));
    }
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    // Bounding the box by the picture's own size keeps a small picture from being enlarged.
    return QPixmap::fromImage(image.scaled(QSize(PreviewSide, PreviewSide).boundedTo(image.size()), Qt::KeepAspectRatio,
                                           Qt::SmoothTransformation));
}

} // namespace

namespace PictureDialog {

QStringList nameFilters()
{
    QStringList all;
    QStringList each;
    for (const QByteArray &format : QImageReader::supportedImageFormats()) {
        const QString suffix = QString::fromLatin1(format).toLower();
        all.append(QStringLiteral("*.") + suffix);
        each.append(QStringLiteral("%1 (*.%2)").arg(suffix.toUpper(), suffix));
    }
    QStringList filters;
    filters.append(QStringLiteral("Pictures (%1)").arg(all.join(u' ')));
    filters.append(each);
    return filters;
}

QString choose(QWidget *parent)
{
    QFileDialog dialog(parent);
    // The platform's own dialog cannot take the preview beside its list.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(nameFilters());

    auto *preview = new QLabel(&dialog);
    preview->setObjectName(QStringLiteral("picturePreview"));
    preview->setFixedSize(PreviewSide + 8, PreviewSide + 8);
    preview->setAlignment(Qt::AlignCenter);
    preview->setFrameShape(QFrame::StyledPanel);
    // A new column after the last, spanning all rows, leaves the dialog's own widgets where they
    // are.
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1, Qt::AlignTop);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                     [preview](const QString &path) { preview->setPixmap(previewOf(path)); });

    dialog.resize(dialog.sizeHint().expandedTo(QSize(860, 480)));

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace PictureDialog
