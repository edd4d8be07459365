// Stand-in for the single-instance service until the platform library lands: the first start for
// a program path is the primary one and listens on a private local socket; a later start hands
// its command line to it and ends.
#pragma once

#include <QStringList>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

class TInterimInstance {
 public:
  TInterimInstance();
  ~TInterimInstance();
  // Takes the lock, or sends Args to the primary instance; true for the primary one.
  bool Claim(const QStringList& args);
  std::function<void(const QStringList&)> OnMessage;

 private:
  QString name_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
};
