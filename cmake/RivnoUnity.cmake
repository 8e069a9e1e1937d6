# Unity builds (RIVNO_UNITY): a target's sources are compiled in batches,
# one compiler run per batch, so that the headers they share (ours and the
# outside ones the precompiled header leaves out) are parsed and their inline
# code instrumented once per batch instead of once per source. The test
# scripts turn it on; a build of the program for use leaves it off, so the
# shipped program is made file by file.
set(RIVNO_UNITY_BATCH_SIZE 16)
# g++ warns of a class that uses a type of an anonymous namespace when the
# class is defined in an included file, as it would be in a header; a batch
# includes its sources, but each is still the only file that sees its types.
# Two sources' helpers of one name but other parameters are overloads in a
# batch, and a call in one source can silently go to the other's; the helper
# it no longer calls is then unused, which stops the build here.
if(RIVNO_UNITY)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage> $<$<COMPILE_LANGUAGE:CXX>:-Werror=unused-function>)
endif()

# Names that many sources define for themselves at file scope (their dialog
# templates and style bits, their string tables and registrations): in a
# batch each source gets its own, renamed with the source's unique id. None
# of them may be declared in a header.
set(RIVNO_UNITY_PRIVATE_NAMES
    kChild kTab kTemplate kCheck kRadio kEdge kNone kStrings kRegistration kMenuRegistered kLayout kParams
    kHex kRow kRules kNames kChannelRole kStatusParams kStatusBlocks kListParams kListBlocks
    kDescriptionFormats kDefaultSecondButton)

# Sources that stay out of the batches: each defines, at file scope, a name
# another source of its target defines too, or changes what a later source
# would read (a macro, a using-directive). Paths are relative to the project.
# A test helper that many sources wrote out alike belongs in their module's
# test support header (the beep counter, the options sheet's names, a
# section's key names), and a source's own helper gets a name of its own:
# that takes a source off this list.
set(RIVNO_UNITY_ALONE
    admin/core/rebuildItemHashes.cpp
    hooks/glimmet/window/windowServer.cpp
    lib/archive/databaseConnOffline.cpp
    lib/archive/databaseConnQueries.cpp
    lib/archive/feedItemCache.cpp
    lib/archive/item.cpp
    lib/archive/link.cpp
    lib/archive/metadataInfoTable.cpp
    lib/archive/tests/databaseConnOfflineTest.cpp
    lib/archive/tests/saveFeedTest.cpp
    lib/archive2/archiveDbWorkpads.cpp
    lib/archive2/tests/deletedItemStateTest.cpp
    lib/channels/channelConfig.cpp
    lib/channels/channelHooks.cpp
    lib/channels/channelManager.cpp
    lib/channels/channelManager1.cpp
    lib/channels/channelManager2.cpp
    lib/channels/channelRegistry.cpp
    lib/channels/channelReports.cpp
    lib/channels/channelSettings.cpp
    lib/channels/channelUpdateAgent.cpp
    lib/channels/offlineContentDownloader.cpp
    lib/channels/rssChannel.cpp
    lib/channels/scriptEnvironment.cpp
    lib/channels/searchResultsTemplateProcessor.cpp
    lib/channels/tests/channelSchedulerTest.cpp
    lib/channels/tests/scriptEnvironmentTest.cpp
    lib/config/fileLocationStore.cpp
    lib/config/secureString.cpp
    lib/config/smtpServerConfigStore.cpp
    lib/expat/parser.cpp
    lib/feedEngine/getFeedItemsTemplateProcessor.cpp
    lib/feedEngine/launchRequestHandler-channels.cpp
    lib/feedEngine/launchRequestHandler-items.cpp
    lib/feedEngine/launchRequestHandler.cpp
    lib/feedEngine/listChannelReportsTemplateProcessor.cpp
    lib/feedEngine/listChannelsTemplateProcessor.cpp
    lib/feedEngine/listWorkpadsTemplateProcessor.cpp
    lib/feedEngine/localPortListener.cpp
    lib/feedEngine/rivnoStatsTemplateProcessor.cpp
    lib/htmlStripper/tests/smartHtmlStripperTest.cpp
    lib/i18n/resourceBundleChain.cpp
    lib/net/httpServer.cpp
    lib/net/tests/httpClientTest.cpp
    lib/net/urlText.cpp
    lib/options/optionKeys.cpp
    lib/options/upgradeSteps.cpp
    lib/platform/replacementFile.cpp
    lib/python/mailSender.cpp
    lib/rss/atom10XmlParser.cpp
    lib/rss/feedSummaryGenerator.cpp
    lib/rss/summaryLinks.cpp
    lib/rss/tests/atom10XmlParserTest.cpp
    lib/rss/tests/summaryPageCorpusTest.cpp
    lib/search/manager/searchManager1.cpp
    lib/search/searchSqlite2.cpp
    lib/search/tests/searchChannelTest.cpp
    lib/templateProcessor/paramArgs.cpp
    lib/templateProcessor/valueEncoding.cpp
    lib/templateProcessor/valueFormats.cpp
    lib/tools/numberText.cpp
    lib/tools/path.cpp
    lib/tools/rfc822Date.cpp
    lib/tools/sgml.cpp
    lib/tools/tempFile.cpp
    lib/tools/userInfo.cpp
    lib/uiLib/tests/userToolRunTest.cpp
    lib/uiLib/tests/userToolTest.cpp
    lib/win32tools/tests/waitHandlesTest.cpp
    pellard/wizards/channelFilterDlg.cpp
    pellard/common/channelOrganisation.cpp
    pellard/common/channelsTreeCtrlManager2.cpp
    pellard/channelTree/cleanupChannelsDlg.cpp
    pellard/channelTree/controlCenterMyChannelsWnd.cpp
    pellard/channelTree/controlCenterMyChannelsWndCommands.cpp
    pellard/common/deleteChannelsDlg.cpp
    pellard/channelTree/deleteFolderAndChannelsDlg.cpp
    pellard/channelTree/findChannelDlg.cpp
    pellard/channelTree/organizeChannelFavoritesDlg.cpp
    pellard/wizards/organizeChannelFiltersDlg.cpp
    pellard/wizards/organizeChannelReportsDlg.cpp
    pellard/channelTree/restoreChangedFeedUrlsDlg.cpp
    pellard/channelTree/selectChannelsDlg.cpp
    pellard/common/tests/channelsTreeCtrlManagerTest.cpp
    pellard/channelTree/tests/myChannelsEngineTest.cpp
    pellard/common/feedPreviewer.cpp
    pellard/common/itemFilterDlg.cpp
    pellard/dialogs/htmlEditCtrlMiniDlg.cpp
    pellard/dialogs/htmlViewerMiniDlg.cpp
    pellard/dialogs/workerThreadDlg.cpp
    pellard/frame/frameDesktop.cpp
    pellard/frame/mainFrameMenus.cpp
    pellard/frame/mainFrameMessages.cpp
    pellard/frame/tests/notificationQueueTest.cpp
    pellard/dialogs/tests/openFileOrUrlDlgTest.cpp
    pellard/frame/tests/systemTrayTest.cpp
    pellard/options/advancedOptionsPropPage.cpp
    pellard/options/fontsPropPage.cpp
    pellard/common/smtpServerConfigMiniDlg.cpp
    pellard/syncDialogs/channelPacksDlg.cpp
    pellard/sheets/tests/channelPropSheetTest.cpp
    pellard/syncDialogs/eSyncExportDlg.cpp
    pellard/syncDialogs/eSyncExportOptionsMiniDlg.cpp
    pellard/syncDialogs/eSyncImportDlg1.cpp
    pellard/syncDialogs/eSyncImportDlg2.cpp
    pellard/syncDialogs/loadSyncDataDlg.cpp
    pellard/syncDialogs/saveSyncDataDlg.cpp
    pellard/syncDialogs/syncDialogShared.cpp
    pellard/widgets/programPictures.cpp
    pellard/widgets/tests/messagePumpTest.cpp
    pellard/widgets/tests/untrustedTextTest.cpp
    pellard/wizards/channelReportSourceSubDialogs.cpp
    pellard/wizards/tests/newChannelWizardEngineTest.cpp
    pellard/wizards/tests/reportDialogsTest.cpp
    pellard/wizards/tests/reportEngineTest.cpp
)

# rivno_unity_targets(<list variable> <folder>): every target made in the
# folder and below it.
function(rivno_unity_targets out folder)
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    rivno_unity_targets(below "${child}")
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# rivno_unity_finish(): called once all targets exist.
function(rivno_unity_finish)
  set(before "#define RIVNO_UNITY_NAME2(name, id) name##_##id\n#define RIVNO_UNITY_NAME(name, id) RIVNO_UNITY_NAME2(name, id)\n")
  set(after "")
  foreach(name IN LISTS RIVNO_UNITY_PRIVATE_NAMES)
    string(APPEND before "#define ${name} RIVNO_UNITY_NAME(${name}, RIVNO_UNITY_ID)\n")
    string(APPEND after "#undef ${name}\n")
  endforeach()
  set(alone)
  foreach(path IN LISTS RIVNO_UNITY_ALONE)
    list(APPEND alone "${PROJECT_SOURCE_DIR}/${path}")
  endforeach()
  rivno_unity_targets(targets "${PROJECT_SOURCE_DIR}")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${RIVNO_UNITY_BATCH_SIZE}
      UNITY_BUILD_UNIQUE_ID RIVNO_UNITY_ID
      UNITY_BUILD_CODE_BEFORE_INCLUDE "${before}"
      UNITY_BUILD_CODE_AFTER_INCLUDE "${after}")
    get_target_property(sources ${target} SOURCES)
    get_target_property(sourceDir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${sourceDir}" NORMALIZE OUTPUT_VARIABLE full)
      if(full IN_LIST alone)
        set_source_files_properties("${full}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()
