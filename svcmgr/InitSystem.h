// What svcmgr takes from, and tells, the init system that started it: the listening socket it
// made (socket activation), and that svcmgr is ready.
#pragma once

#include <string>

#include "UniqueFd.h"

namespace pontrel {

// The listening socket handed over (fd 3, with LISTEN_PID naming this process and LISTEN_FDS
// 1), so that nobody can listen on the path first: 0 and no descriptor when none was, or a
// negative errno when what was is no listening sequenced-packet socket.
[[nodiscard]] int takeHandedOverListener(UniqueFd* out);
// "READY=1" and "STATUS=" with the status text to $NOTIFY_SOCKET when it is set, without
// waiting: 0, -EAGAIN when that socket has no room, or another negative errno.
[[nodiscard]] int notifyReady(const std::string& status);

}  // namespace pontrel
