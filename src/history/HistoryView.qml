import QtQuick
import Corvelle

// The popover's History tab.
Item {
    id: root
}
