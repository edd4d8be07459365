/*
 * Creates the canvas pair behind the recording host and builds in-memory test images, encoding a
 * solid black picture as PNG bytes so that the host takes it in as image data.
 */
#include "tests/orlix/layout/LayoutTestSupport.h"

#include <QBuffer>
#include <QImage>

#include "ui/orlix/paint/Orlix.Canvas.Qt.h"

namespace layouttest {

// Decoder is declared before Record, so it exists when Record takes its pointer and is destroyed
// after it.
TRecordingCanvases::TRecordingCanvases() : Decoder(std::make_unique<TOrlixQtCanvas>()), Record(Decoder.get()) {}
TRecordingCanvases::~TRecordingCanvases() = default;

void TRecordingHost::AddImageOfSize(const std::string& name, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::black);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  AddImage(name, bytes.toStdString());
}

}  // namespace layouttest
