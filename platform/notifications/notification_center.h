#pragma once
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

struct OrvantaNotification {
  QString name;
  QVariantMap userInfo;
  const void* object = nullptr;
};

// Named notifications between the application controller and the feature
// controllers. Delivery is synchronous on the main thread: every observer has
// run when post() returns. A post from another thread hops to the main thread.
class OrvantaNotificationCenter {
 public:
  using Token = quint64;
  using Handler = std::function<void(const OrvantaNotification&)>;

  static OrvantaNotificationCenter& defaultCenter();

  // An empty name observes every notification.
  Token addObserver(const QString& name, const void* owner, Handler handler);
  void removeObserver(Token token);
  void removeObservers(const void* owner);
  void post(const QString& name, const QVariantMap& userInfo = {}, const void* object = nullptr);

 private:
  struct Entry {
    Token token;
    QString name;
    const void* owner;
    std::shared_ptr<Handler> handler;
  };
  std::vector<Entry> entries_;
  Token next_ = 1;
};

// "answer" form: a map the observer fills before post() returns.
using OrvantaAnswer = std::shared_ptr<QVariantMap>;
// "reply" form: a callback the observer calls later on the main thread.
using OrvantaReply = std::function<void(const QVariantMap&)>;
Q_DECLARE_METATYPE(OrvantaAnswer)
Q_DECLARE_METATYPE(OrvantaReply)

OrvantaAnswer orvanta_make_answer();
QVariant orvanta_answer_variant(const OrvantaAnswer& answer);
OrvantaAnswer orvanta_answer_from(const QVariantMap& userInfo, const QString& key = QStringLiteral("answer"));
QVariant orvanta_reply_variant(OrvantaReply reply);
OrvantaReply orvanta_reply_from(const QVariantMap& userInfo, const QString& key = QStringLiteral("reply"));
