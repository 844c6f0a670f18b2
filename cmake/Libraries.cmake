# One folder, one library: a folder's static library is named after it, its headers are
# included with the folder's name as prefix ("container/MovieFile.h"), and its tests live
# in the same path under tests/. A layer's CMake file says which folders make its shared
# library.
#
#   add_folder_library(<target> <include root> SOURCES ... [DEPENDS ...] [PRIVATE_DEPENDS ...])
#
# makes a static library of position-independent code with hidden symbols (the shared
# library it goes into decides what leaves it), linking the folders it stands on.
function(add_folder_library target root)
  cmake_parse_arguments(LIB "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${target} STATIC ${LIB_SOURCES})
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${LIB_DEPENDS} PRIVATE ${LIB_PRIVATE_DEPENDS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# The media runtime's folders are qt_<folder>, also known as qt::<folder> (its namespace).
function(add_qt_library folder)
  add_folder_library(qt_${folder} ${QT_ROOT} ${ARGN})
  add_library(qt::${folder} ALIAS qt_${folder})
endfunction()
