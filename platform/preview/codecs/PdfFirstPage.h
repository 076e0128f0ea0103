#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace brevold::PdfFirstPage {

// The first page of a PDF through poppler, drawn to fit `fitting`; null when it cannot be drawn.
QImage render(const QString& path, QSize fitting);

} // namespace brevold::PdfFirstPage
