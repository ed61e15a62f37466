# The rigid-body engine comes from the system's Box2D 2.4 package.
find_library(BOX2D_LIBRARY NAMES box2d REQUIRED)
find_path(BOX2D_INCLUDE_DIR box2d/box2d.h REQUIRED)
target_include_directories(area_Physics PRIVATE ${BOX2D_INCLUDE_DIR})
target_link_libraries(area_Physics PUBLIC ${BOX2D_LIBRARY})
