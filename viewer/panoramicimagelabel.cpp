#include "panoramicimagelabel.h"

#include <QEvent>

namespace viewgeometry {

QPoint tilePixelAt(const QPoint& pos, const QSize&, int, bool, int, int) {
    return pos;
}

} // namespace viewgeometry

PanoramicImageLabel::PanoramicImageLabel(QWidget* parent)
    : QLabel(parent)
    , tileSize(size())
    , multiplier(width() / 80) {
    setAttribute(Qt::WA_Hover);
}

void PanoramicImageLabel::receiveNewResult(libkivrelqt5::ThermogramProcessorResult) {}
void PanoramicImageLabel::receiveNewKivRelEvkState(libkivrelqt5::KivRelEvkState) {}
void PanoramicImageLabel::receiveNewSize(QSize newSize, int multiplier, int) {
    tileSize = newSize;
    this->multiplier = multiplier;
}
void PanoramicImageLabel::receiveNewOrientation(libkivrelqt5::ThermogramRotation config) {
    rotation = config;
}
void PanoramicImageLabel::receiveFlip(bool flip) {
    isFlipped = flip;
}
bool PanoramicImageLabel::event(QEvent* event) {
    return QLabel::event(event);
}
