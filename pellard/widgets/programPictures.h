#pragma once
// The program's pictures. Common actions take the desktop's icon theme by
// their freedesktop names; what no theme names (the application icon, the
// channel and item marks, the notification-area and busy animations) are
// the program's own drawings, SVG files in the install folder's
// Resources/icons. The numbered resources of the windows (tool bar strips,
// image lists, icons, animations) are made from these: bitmaps as PNG
// strips registered in uiLib::ResourceTable, so that every image list
// loads them like any other bitmap.
//
// GUI thread only, with the QApplication made (pictures are drawn).

#include <QIcon>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <string>
#include <vector>

class ProgramPictures {
public:
    // The theme taken when the desktop's own lacks the common action
    // names (or there is none, as on the offscreen platform).
    static constexpr const char* kFallbackTheme = "breeze";

    // The folder of the program's SVG files; <install folder>/Resources/icons
    // until set. Setting it forgets the icons made so far; bitmaps already
    // registered stay.
    static void setFolder(const std::string& folder);
    static std::string folder();

    // A picture by name: "rivno:<file>" is one of the program's drawings
    // (<folder>/<file>.svg); anything else is an icon-theme name, with
    // alternatives separated by "|" (the first the theme has wins) and the
    // program's drawing of the first name as the last resort. Null when
    // none is found. "rivno:unread-count:<n>" is the unread mark with n
    // (20 and more show "20+").
    static QIcon icon(const std::string& name);
    // The picture of a command (menu item, tool bar button, task); null
    // for commands that have none.
    static QIcon commandIcon(int32_t command);
    // The name commandIcon uses; empty when none.
    static std::string commandPictureName(int32_t command);
    // The application icon, drawn for each size a desktop file or a window
    // asks for (16 to 256 pixels).
    static QIcon applicationIcon();

    // Icon resources: 128 the application icon, 159 to 188 the frames of
    // the notification-area animation, and the few dialog icons. Null for
    // an id not among them.
    static QIcon resourceIcon(int32_t id);
    static std::vector<int32_t> iconIds();

    // Animation resources: 679 the progress dialogs' 128 by 128 busy
    // picture, 676 to 678 the small 80 by 10 busy bars. The frames are
    // drawn at the size given (the resource's own when empty).
    struct Animation {
        std::vector<QImage> frames;
        int delayMs = 100;
    };
    static Animation animation(int32_t id, QSize size = QSize());
    static std::vector<int32_t> animationIds();

    // Bitmap resources: PNG strips of images side by side, registered in
    // uiLib::ResourceTable when nobody registered the id before. Each id
    // is drawn on its first call only (the image lists call it for the
    // bitmap they load); registerResources does every id at once.
    static void registerBitmap(int32_t id);
    static void registerResources();
    // True while the table holds the strip registerBitmap drew for the id
    // (not one registered by someone else): its images are then better
    // taken from commandIcon, which draws every size sharp.
    static bool isProgramBitmap(int32_t id);
    static std::vector<int32_t> bitmapIds();
    // The PNG bytes of a bitmap resource as registerResources makes them;
    // empty for an id it does not know.
    static std::string bitmapBytes(int32_t id);

private:
    static void prepareTheme();
};
