import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Corvelle

// Our About window: the version from the build and the licences of what we ship with.
Window {
    id: root
    property string version
    property string qtVersion

    title: "About Corvelle"
    width: 360
    height: 300
    minimumWidth: 360
    minimumHeight: 300
    color: DSColors.surface
    flags: Qt.Dialog
    modality: Qt.ApplicationModal

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 10
        Image { Layout.alignment: Qt.AlignHCenter; source: "qrc:/Corvelle/resources/AppLogo.svg"; sourceSize.width: 96; sourceSize.height: 96; Layout.preferredWidth: 48; Layout.preferredHeight: 48; smooth: true }
        Text { Layout.alignment: Qt.AlignHCenter; text: "Corvelle"; font: DSFonts.title2; color: DSColors.textPrimary }
        Text { objectName: "aboutVersion"; Layout.alignment: Qt.AlignHCenter; text: "Version " + root.version; font: DSFonts.body; color: DSColors.textSecondary }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            text: "Built with Qt " + root.qtVersion + ", used under the GNU Lesser General Public License version 3 (LGPLv3). "
                + "Icons from Lucide, ISC licence."
            font: DSFonts.caption
            color: DSColors.textSecondary
        }
        Text { Layout.alignment: Qt.AlignHCenter; text: "© Tamberlow"; font: DSFonts.caption; color: DSColors.textTertiary }
        Item { Layout.fillHeight: true }
        DSButton { objectName: "closeAbout"; Layout.alignment: Qt.AlignHCenter; title: "Close"; onClicked: root.close() }
    }
}
