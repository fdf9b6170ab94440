#include "app/shell/placeholder_facets.h"

#include "platform/mainloop/main_queue.h"

OrvantaListPlaceholder::OrvantaListPlaceholder(OrvantaAppDelegate& app) : _app(app) {
  _listData.setTurnPoster([](std::function<void()> fn) { orvanta::mainAsync(std::move(fn)); });
}
