#pragma once
// The object each page talks to over Qt WebChannel.
#include <QObject>
#include <QString>

namespace shell {

class App;
class WebWindow;

class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(App* app, WebWindow* window);

  // Values travel as JSON text: WebChannel mangles QJsonValue arguments.
 public slots:
  void invoke(int id, const QString& command, const QString& argsJson);

 public:
  // The window's page is being replaced: answers to what the old document
  // asked are dropped. The new document's channel is not set up yet when
  // they arrive, and its ids would not mean the same calls anyway.
  void documentChanged() { ++document_; }

 signals:
  void answered(int id, bool ok, const QString& json);
  // label: the window the event was emitted on, "" for none.
  void event(const QString& name, const QString& label, const QString& payloadJson);

 private:
  App* app_;
  WebWindow* window_;
  quint64 document_ = 0;
};

}  // namespace shell
