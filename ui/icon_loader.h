// Icon resources by number, from the icon table.
#pragma once

#include <QIcon>

namespace parrotix {

// A null icon for a number that is not in the table.
QIcon LoadIcon(int resource);

} // namespace parrotix
