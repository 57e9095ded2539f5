// Icon resources by number.
#pragma once

#include <QIcon>

namespace parrotix {

QIcon LoadIcon(int resource);

} // namespace parrotix
