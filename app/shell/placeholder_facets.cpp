/*
 * Hands the list data a way to post work to the main queue, and turns a failed save of the list
 * into an error on the status line.
 */
#include "app/shell/placeholder_facets.h"

#include "app/shell/app_delegate.h"
#include "app/shell/shell.h"
#include "platform/mainloop/main_queue.h"

OrvantaListPlaceholder::OrvantaListPlaceholder(OrvantaAppDelegate& app) : _app(app) {
  _listData.setTurnPoster([](std::function<void()> fn) { orvanta::mainAsync(std::move(fn)); });
}

void OrvantaListPlaceholder::saveList() {
  if (!_listData.saveGridToDisk())
    _app.shell().setStatus(QStringLiteral("Could not save the name list — check disk space."), QStringLiteral("error"));
}
