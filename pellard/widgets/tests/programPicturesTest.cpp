#include "pellard/widgets/programPictures.h"

#include "pellard/dialogs/appDialog.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/appTreeCtrl.h"
#include "pellard/widgets/commandActions.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/imageList.h"
#include "pellard/widgets/pictureEx.h"
#include "pellard/widgets/toolBarResourceTable.h"
#include "testing/tempDir.h"
#include "uiLib/imageDepth.h"
#include "uiLib/resourceTable.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

namespace {

// The test program runs from the build folder, where no install folder
// holds the pictures: every widget test takes them from the checkout, so
// the screenshots show what the program shows.
struct PictureFolderEnvironment : ::testing::Environment {
    void SetUp() override { ProgramPictures::setFolder(testing_support::sourceDir() + "/Resources/icons"); }
};
const auto* const kPictureFolder = ::testing::AddGlobalTestEnvironment(new PictureFolderEnvironment);

int opaquePixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return n;
}

QImage drawn(const QIcon& icon, int size) { return icon.pixmap(QSize(size, size), 1.0).toImage(); }

QImage decoded(const std::string& bytes) {
    return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
}

// The bitmaps the windows load, with the size of one image and the images
// that are blank on purpose ("nothing" in the trees, "read" in the item
// lists, a tool bar's place for a box).
struct BitmapCase {
    std::vector<int32_t> ids;
    int width, height, images;
    std::set<int> blank;
};
const BitmapCase kBitmaps[] = {
    {{154, 487}, 16, 16, 6, {}},                                   // General
    {{482, 490}, 16, 16, 2, {}},                                   // Print
    {{334, 488}, 16, 16, 6, {}},                                   // Tools
    {{129, 486}, 16, 16, 5, {}},                                   // Channels
    {{296, 489}, 16, 16, 4, {0}},                                  // Search: the search box's place
    {{328, 494}, 16, 16, 6, {}},                                   // the hotkey table
    {{432, 492}, 16, 16, 2, {0}},                                  // My Channels: the filter box's place
    {{259, 491}, 16, 16, 5, {}},                                   // commands of no visible bar
    {{636, 637}, 16, 16, 5, {}},                                   // item filters
    {{653, 654}, 16, 16, 5, {}},                                   // item content filters
    {{333, 498}, 16, 16, 6, {4}},                                  // simple browser bar: the address box's place
    {{330, 497}, 16, 16, 10, {4}},                                 // browser bar
    {{331}, 16, 16, 11, {4}},      {{329, 495}, 16, 16, 17, {4}},  // channel window bar
    {{513, 514}, 16, 16, 30, {0}},                                 // channel trees
    {{253, 510}, 16, 16, 6, {0}},                                  // item rows
    {{623, 624}, 12, 12, 3, {}},                                   // status bar
    {{515, 516}, 16, 16, 2, {}},                                   // logs' tabs
    {{147, 525}, 16, 16, 3, {}},                                   // Control Center's tabs
    {{622, 526}, 16, 16, 1, {}},                                   // caption bar's feed-found mark
    {{635}, 16, 16, 1, {}},                                        // Help buttons
    {{587, 586}, 16, 16, 1, {}},                                   // URL boxes' browse button
    {{659, 660}, 16, 16, 1, {}},                                   // edit list boxes' browse button
    {{692}, 16, 16, 1, {}},                                        // select all
    {{693}, 16, 16, 1, {}},        {{694}, 16, 16, 1, {}},         // select none
    {{695}, 16, 16, 1, {}},        {{534, 535}, 16, 16, 1, {}},    // channel properties
    {{537, 536}, 16, 16, 1, {}},                                   // validate
    {{575, 574}, 16, 16, 1, {}},                                   // more information
    {{608, 606}, 16, 16, 1, {}},                                   // reset
    {{565, 564}, 16, 16, 1, {}},                                   // folders menu button
    {{691}, 24, 24, 1, {}},                                        // information sign
    {{504, 270}, 24, 24, 4, {}},                                   // channel sheet pages
    {{505, 276}, 24, 24, 5, {}},   {{583, 582}, 24, 24, 4, {}},    // channel hook sheet pages
    {{527, 528}, 24, 24, 1, {}},                                   // plug-in sheet pages
    {{532, 531}, 24, 24, 2, {}},   {{563, 562}, 16, 16, 2, {}},    // Details and Global buttons
    {{524, 523}, 16, 16, 6, {}},                                   // cleaning up channels
    {{645, 644}, 16, 16, 1, {}},                                   // Filters button
    {{377, 522}, 16, 16, 2, {}},                                   // item pane button
    {{576, 577}, 16, 16, 4, {}},                                   // feeds found on a page
    {{561, 560}, 16, 16, 2, {}},                                   // Show feed, Schedule
    {{567, 566}, 16, 16, 1, {}},                                   // Show last feed
    {{553, 552}, 16, 16, 1, {}},                                   // Processing
    {{332}, 98, 98, 1, {}},                                        // logo
};

TEST(ProgramPicturesTest, EveryBitmapResourceIsAStripOfDrawnImages) {
    ProgramPictures::registerResources();
    const std::vector<int32_t> ids = ProgramPictures::bitmapIds();
    const std::set<int32_t> known(ids.begin(), ids.end());
    for (const BitmapCase& c : kBitmaps)
        for (int32_t id : c.ids) {
            SCOPED_TRACE("bitmap " + std::to_string(id));
            EXPECT_TRUE(known.count(id));
            ASSERT_NE(nullptr, uiLib::ResourceTable::instance().findBitmap(id, false));
            const QImage strip = decoded(ProgramPictures::bitmapBytes(id));
            ASSERT_FALSE(strip.isNull());
            EXPECT_EQ(QSize(c.width * c.images, c.height), strip.size());
            for (int i = 0; i < c.images; ++i) {
                const int pixels = opaquePixels(strip.copy(i * c.width, 0, c.width, c.height));
                if (c.blank.count(i))
                    EXPECT_EQ(0, pixels) << "image " << i;
                else
                    EXPECT_GT(pixels, c.width * c.height / 16) << "image " << i;
            }
            // What the windows do with it: cut by the image list.
            uiLib::ImageList list;
            EXPECT_EQ(0, list.load(0, id, id, 0xFF00FF, c.width, c.height));
            EXPECT_EQ(c.images, list.count());
        }
}

TEST(ProgramPicturesTest, EveryIconAndAnimationResourceIsDrawn) {
    for (int32_t id : ProgramPictures::iconIds()) {
        SCOPED_TRACE("icon " + std::to_string(id));
        const QIcon icon = ProgramPictures::resourceIcon(id);
        ASSERT_FALSE(icon.isNull());
        for (int size : {16, 32}) EXPECT_GT(opaquePixels(drawn(icon, size)), size * size / 16);
    }
    EXPECT_TRUE(ProgramPictures::resourceIcon(4711).isNull());
    struct AnimationCase {
        int32_t id;
        QSize size;
        size_t frames;
    };
    for (const AnimationCase& c : {AnimationCase{679, {128, 128}, 12}, AnimationCase{678, {80, 10}, 8},
                                   AnimationCase{676, {80, 10}, 8}, AnimationCase{677, {80, 10}, 8}}) {
        SCOPED_TRACE("animation " + std::to_string(c.id));
        const ProgramPictures::Animation a = ProgramPictures::animation(c.id);
        ASSERT_EQ(c.frames, a.frames.size());
        EXPECT_GE(a.delayMs, 50);
        for (const QImage& f : a.frames) {
            EXPECT_EQ(c.size, f.size());
            EXPECT_GT(opaquePixels(f), c.size.width() * c.size.height() / 10);
        }
        EXPECT_NE(a.frames[0], a.frames[1]);  // it moves
        EXPECT_EQ(QSize(40, 5), ProgramPictures::animation(c.id, QSize(40, 5)).frames.front().size());
    }
    EXPECT_TRUE(ProgramPictures::animation(4711).frames.empty());
}

// The application icon comes in the sizes of a desktop file's icon theme,
// the small ones from the simpler drawing; the tray frames differ, so the
// icon visibly animates.
TEST(ProgramPicturesTest, ApplicationIconSizesAndTrayFrames) {
    const QIcon app = ProgramPictures::applicationIcon();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QList<QSize> sizes = app.availableSizes();
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
        EXPECT_EQ(QSize(size, size), drawn(app, size).size());
    }
    const QImage first = drawn(ProgramPictures::resourceIcon(159), 32);
    int differing = 0;
    for (int32_t id = 160; id <= 188; ++id) differing += drawn(ProgramPictures::resourceIcon(id), 32) != first ? 1 : 0;
    EXPECT_GE(differing, 20);
    // Dialogs take it as their caption icon.
    EXPECT_FALSE(CAppDialog::loadGroupIcon(128).isNull());
}

TEST(ProgramPicturesTest, ThemeNamesAreFoundOffscreenAndFallBackToOurDrawings) {
    EXPECT_FALSE(ProgramPictures::icon("document-open").isNull());
    EXPECT_FALSE(QIcon::themeName().isEmpty());
    // The first alternative the theme has wins.
    EXPECT_FALSE(ProgramPictures::icon("no-such-rivno-name|edit-copy").isNull());
    EXPECT_TRUE(ProgramPictures::icon("no-such-rivno-name").isNull());
    EXPECT_TRUE(ProgramPictures::icon("rivno:no-such-drawing").isNull());
    EXPECT_TRUE(ProgramPictures::icon("").isNull());

    // A name the theme lacks is drawn from our folder when we have it.
    const std::string saved = ProgramPictures::folder();
    testing_support::TempDir dir;
    dir.write("no-such-rivno-name.svg",
              "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16' "
              "fill='#0000ff'/></svg>");
    ProgramPictures::setFolder(dir.path());
    const QImage own = drawn(ProgramPictures::icon("no-such-rivno-name"), 16);
    ProgramPictures::setFolder(saved);
    ASSERT_FALSE(own.isNull());
    EXPECT_EQ(QColor(Qt::blue).rgb(), own.pixel(8, 8));
}

// Another registration of an id is kept, whenever it came; a worker thread
// gets no pictures (pixmaps belong to the GUI thread) instead of a crash.
TEST(ProgramPicturesTest, OtherRegistrationsWinAndWorkerThreadsGetNothing) {
    ProgramPictures::registerBitmap(565);
    uiLib::ResourceTable::instance().addBitmap(565, gui_test::stripPng(1, Qt::red));
    ProgramPictures::registerBitmap(565);
    uiLib::ImageList list;
    ASSERT_EQ(0, list.load(0, 565, 565, 0xFF00FF, 16, 16));
    EXPECT_EQ(QColor(Qt::red).rgb(), list.image(0).toImage().pixel(8, 8));
    uiLib::ResourceTable::instance().addBitmap(565, ProgramPictures::bitmapBytes(565));

    bool iconNull = false, bitmapEmpty = false, framesEmpty = false;
    std::thread worker([&] {
        iconNull = ProgramPictures::icon("rivno:channel").isNull();
        bitmapEmpty = ProgramPictures::bitmapBytes(513).empty();
        framesEmpty = ProgramPictures::animation(679).frames.empty();
    });
    worker.join();
    EXPECT_TRUE(iconNull);
    EXPECT_TRUE(bitmapEmpty);
    EXPECT_TRUE(framesEmpty);
}

TEST(ProgramPicturesTest, UnreadMarksShowTheirCount) {
    const QImage one = drawn(ProgramPictures::icon("rivno:unread-count:1"), 16);
    const QImage two = drawn(ProgramPictures::icon("rivno:unread-count:2"), 16);
    const QImage nineteen = drawn(ProgramPictures::icon("rivno:unread-count:19"), 16);
    const QImage many = drawn(ProgramPictures::icon("rivno:unread-count:20"), 16);
    EXPECT_EQ(many, drawn(ProgramPictures::icon("rivno:unread-count:500"), 16));
    EXPECT_NE(one, two);
    EXPECT_NE(nineteen, many);
    // White digits on the blue pill.
    int white = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) white += qRed(two.pixel(x, y)) > 200 && qBlue(two.pixel(x, y)) > 200 ? 1 : 0;
    EXPECT_GT(white, 6);
}

// Every button of the program's tool bars shows a picture, except the
// places where the bars hold a box.
TEST(ProgramPicturesTest, ToolBarsShowAPictureOnEveryButton) {
    auto* window = new QWidget;
    window->setLayout(new QVBoxLayout);
    struct Bar {
        int32_t resource, highColour;
    };
    for (const Bar& b : {Bar{154, 487}, Bar{482, 490}, Bar{334, 488}, Bar{129, 486}, Bar{296, 489}, Bar{328, 494},
                         Bar{432, 492}, Bar{259, 491}, Bar{636, 637}, Bar{653, 654}}) {
        SCOPED_TRACE("tool bar " + std::to_string(b.resource));
        auto* bar = new QToolBar(window);
        EXPECT_TRUE(loadToolBarResource(*bar, b.resource, b.highColour));
        for (QAction* action : bar->actions()) {
            const int32_t command = action->property("commandId").toInt();
            if (action->isSeparator() || command == 33065 || command == 1176) continue;
            EXPECT_FALSE(action->icon().isNull()) << command;
            EXPECT_FALSE(ProgramPictures::commandIcon(command).isNull()) << command;
            // Drawn for the large-icon size too, not a 16-pixel image.
            EXPECT_EQ(QSize(32, 32), action->icon().pixmap(QSize(32, 32), 1.0).size()) << command;
        }
        window->layout()->addWidget(bar);
    }
    // A strip that someone else registered is cut as it is.
    uiLib::ResourceTable::instance().addBitmap(482, gui_test::stripPng(2, Qt::red));
    EXPECT_FALSE(ProgramPictures::isProgramBitmap(482));
    QToolBar print;
    uiLib::setForcedImageDepth(24);
    EXPECT_TRUE(loadToolBarResource(print, 482, 490));
    uiLib::setForcedImageDepth(0);
    EXPECT_EQ(QColor(Qt::red).rgb(), drawn(print.actions().front()->icon(), 16).pixel(8, 8));
    EXPECT_EQ(QSize(16, 16), print.actions().front()->icon().pixmap(QSize(32, 32), 1.0).size());
    uiLib::ResourceTable::instance().addBitmap(482, ProgramPictures::bitmapBytes(482));
    EXPECT_TRUE(ProgramPictures::isProgramBitmap(482));
    window->resize(320, 300);
    EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(window, "pictures-toolBars")));
    delete window;
}

// Menus show a command with its picture; a command without one has none.
TEST(ProgramPicturesTest, MenusShowThePicturesOfTheirCommands) {
    registerContextMenu(9301, {{32845, "&Open"}, {32828, "&Update now"}, {0, ""}, {40099, "&Something else"}});
    std::unique_ptr<QMenu> menu(buildContextMenu(9301, 32845, true, nullptr));
    ASSERT_NE(nullptr, menu);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(4, actions.size());
    EXPECT_FALSE(actions[0]->icon().isNull());
    EXPECT_FALSE(actions[1]->icon().isNull());
    EXPECT_TRUE(actions[3]->icon().isNull());
    EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(menu.get(), "pictures-contextMenu")));

    uiLib::CommandRouter router;
    QObject owner;
    CommandActions commands(router, &owner);
    EXPECT_FALSE(commands.action(57607, "&Print")->icon().isNull());
    EXPECT_TRUE(commands.action(40099, "&Something else")->icon().isNull());
}

TEST(ProgramPicturesTest, TasksShowThePicturesOfTheirCommands) {
    TasksPaneServices services;
    services.favorites = [] { return std::vector<TasksPaneServices::Favorite>{{"Tech news", true}}; };
    services.reports = [] { return std::vector<std::string>{"Weekly"}; };
    services.workpads = [] { return std::vector<std::string>{"Notes"}; };
    CAppTasksPane pane(services);
    const QImage find = drawn(ProgramPictures::commandIcon(32977), 16);
    const QImage properties = drawn(ProgramPictures::commandIcon(32827), 16);
    const QImage favorites = drawn(ProgramPictures::commandIcon(32960), 16);
    for (QToolButton* task : pane.tasks(pane.group("Search")))
        EXPECT_FALSE(task->icon().isNull()) << task->text().toStdString();
    for (QToolButton* task : pane.tasks(pane.group("Channels")))
        EXPECT_FALSE(task->icon().isNull()) << task->text().toStdString();
    // "Find..." shows the picture of Find; a favourite the one of its
    // organise command; each organise task the one of Properties.
    const auto search = pane.tasks(pane.group("Search"));
    ASSERT_FALSE(search.empty());
    EXPECT_EQ(32976, CAppTasksPane::taskCommand(search.front()));
    EXPECT_EQ(find, drawn(search.front()->icon(), 16));
    const auto favoriteTasks = pane.tasks(pane.group("Channel favorites"));
    ASSERT_EQ(2u, favoriteTasks.size());
    EXPECT_EQ(favorites, drawn(favoriteTasks[0]->icon(), 16));
    EXPECT_EQ(properties, drawn(favoriteTasks[1]->icon(), 16));
    pane.resize(240, 420);
    EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&pane, "pictures-tasksPane")));
}

TEST(ProgramPicturesTest, TheWorkerAnimationPlaysWithoutAGifResource) {
    QWidget window;
    CPictureEx picture(&window);
    const QSize size(128, 128);
    ASSERT_TRUE(picture.loadGifResource(679, &size));
    EXPECT_TRUE(picture.isAnimated());
    EXPECT_EQ(12, picture.frameCount());
    EXPECT_FALSE(picture.startAnimation());  // playing, not drawn once
    const QImage before = picture.offscreenImage();
    picture.tick();
    EXPECT_EQ(1, picture.currentFrame());
    EXPECT_NE(before, picture.offscreenImage());
    picture.stopAnimation();
    EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&picture, "pictures-workerAnimation")));
    EXPECT_FALSE(picture.loadGifResource(4711));
}

// The channel trees' image list as the tree managers load it: folders
// switch between their open and closed pictures, channels show their state.
TEST(ProgramPicturesTest, ChannelTreeShowsItsImages) {
    constexpr int kRoot = 1, kClosed = 2, kOpen = 3, kNewContent = 4, kError = 5, kAgentMatch = 6, kUnread3 = 9,
                  kUnreadMany = 26;
    uiLib::ImageList images;
    ASSERT_EQ(0, images.load(513, 514, 514, 0xFF00FF, 16, 16));
    ASSERT_EQ(30, images.count());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    CAppTreeCtrl tree;
    layout->addWidget(&tree);
    tree.setHeaderHidden(true);
    tree.setImageList(&images, kOpen, kClosed);
    QTreeWidgetItem* root = tree.insertItem("My Channels", nullptr, kRoot);
    QTreeWidgetItem* news = tree.insertItem("News", root, kClosed);
    tree.insertItem("Tech <b>daily</b>", news, kUnread3);
    tree.insertItem("World", news, kUnreadMany);
    tree.insertItem("Releases", news, kNewContent);
    QTreeWidgetItem* tools = tree.insertItem("Tools", root, kClosed);
    tree.insertItem("Broken feed", tools, kError);
    tree.insertItem("Matched by an agent", tools, kAgentMatch);
    root->setExpanded(true);
    news->setExpanded(true);
    tree.updateFolderImage(news);
    EXPECT_EQ(kOpen, tree.itemImage(news));
    EXPECT_EQ(kClosed, tree.itemImage(tools));
    for (QTreeWidgetItem* item : {root, news, tools, news->child(0), news->child(1), tools->child(0)})
        EXPECT_GT(opaquePixels(drawn(item->icon(0), 16)), 16) << item->text(0).toStdString();
    EXPECT_NE(drawn(news->icon(0), 16), drawn(tools->icon(0), 16));
    window.resize(260, 220);
    EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&window, "pictures-channelTree")));
}

// One sheet with every picture, for a person to look through.
TEST(ProgramPicturesTest, SheetOfAllPictures) {
    ProgramPictures::registerResources();
    QImage sheet(1000, 1160, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    int y = 4, column = 0, bottom = 0;
    for (int32_t id : ProgramPictures::bitmapIds()) {
        const std::string* bytes = uiLib::ResourceTable::instance().findBitmap(id, false);
        if (!bytes || id == 332) continue;
        const QImage strip = decoded(*bytes);
        if (y + strip.height() > 1000) {
            y = 4;
            column = 560;
        }
        p.drawText(column + 4, y + 12, QString::number(id));
        p.drawImage(column + 44, y, strip);
        y += strip.height() + 3;
        bottom = std::max(bottom, y);
    }
    y = bottom;
    int x = 4;
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        p.drawPixmap(x, y + 4, ProgramPictures::applicationIcon().pixmap(QSize(size, size), 1.0));
        x += size + 6;
    }
    for (int32_t id = 159; id <= 188; ++id)
        p.drawPixmap(4 + (id - 159) * 24, y + 136, ProgramPictures::resourceIcon(id).pixmap(QSize(22, 22), 1.0));
    const auto bar = ProgramPictures::animation(678);
    for (size_t i = 0; i < bar.frames.size(); ++i) p.drawImage(470, y + 4 + static_cast<int>(i) * 12, bar.frames[i]);
    p.end();
    QLabel label;
    label.setPixmap(QPixmap::fromImage(sheet));
    label.resize(sheet.size());
    EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&label, "pictures-allPictures")));
}

}  // namespace
