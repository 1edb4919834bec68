# Assets compiled into the render library: the two font families with their licences, and the icons. The
# MathJax bundle (made at build time from third_party/web, into the build folder) goes into the engine
# module, which alone links the JavaScript runtime: the program loads both with its first engine.
set(render_assets ${PROJECT_BINARY_DIR}/render-assets)
set(render_web ${PROJECT_SOURCE_DIR}/third_party/web)
set(render_modules ${render_web}/node_modules)

# An ES module, so that the engine can import it by its resource path and find the unit compiled below.
set(render_mathjax ${render_assets}/mathjax.mjs)
add_custom_command(OUTPUT ${render_mathjax}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${render_assets}
  COMMAND sh ${render_web}/mathjax/bundle.sh ${render_modules} ${render_mathjax}
  DEPENDS ${render_web}/mathjax/entry.js ${render_web}/mathjax/bundle.sh ${render_web}/package-lock.json
  COMMENT "Bundling MathJax"
  VERBATIM)

set_source_files_properties(${render_mathjax} PROPERTIES GENERATED TRUE QT_RESOURCE_ALIAS mathjax.mjs)

# Compiling 1.8 MB of script took most of an engine's start, at every start: qmlcachegen compiles it to
# byte code once, here, and its loader hands that unit to any engine importing qrc:/quorlai/mathjax.mjs.
# The source stays in the resources: a Qt other than the one built against rejects the unit, and then
# the engine compiles the source. The compiler's lints of the minified bundle are silenced.
# The generated files are a byte array and a lookup table: no precompiled header, no checks to build.
set(render_mathjax_unit ${render_assets}/mathjax_mjs.cpp)
set(render_mathjax_loader ${render_assets}/quorlai_render_qmlcache_loader.cpp)
add_custom_command(OUTPUT ${render_mathjax_unit}
  COMMAND ${CMAKE_COMMAND} -E env QT_LOGGING_RULES=qt.qml.compiler=false
          $<TARGET_FILE:Qt6::qmlcachegen> --bare --only-bytecode --resource-path /quorlai/mathjax.mjs
          -o ${render_mathjax_unit} ${render_mathjax}
  DEPENDS ${render_mathjax} Qt6::qmlcachegen
  COMMENT "Compiling MathJax to byte code"
  VERBATIM)
add_custom_command(OUTPUT ${render_mathjax_loader}
  COMMAND Qt6::qmlcachegen --resource-name quorlai_mathjax -o ${render_mathjax_loader} /quorlai/mathjax.mjs
  DEPENDS Qt6::qmlcachegen
  VERBATIM)
set_source_files_properties(${render_mathjax_unit} ${render_mathjax_loader} PROPERTIES
  GENERATED TRUE SKIP_PRECOMPILE_HEADERS ON SKIP_AUTOGEN ON COMPILE_OPTIONS "-w;-O0;-fno-sanitize=all")

# Beside the build's programs as in an installed tree: each one is a folder below the build folder, and
# looks in ../lib/quorlai (MathRenderer.cpp).
add_library(quorlai_mathjax MODULE ${PROJECT_SOURCE_DIR}/src/mathjax/MathJaxModule.cpp
  ${render_mathjax_unit} ${render_mathjax_loader})
target_include_directories(quorlai_mathjax PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quorlai_mathjax PRIVATE Qt6::Qml)
target_compile_definitions(quorlai_mathjax PRIVATE QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY)
set_target_properties(quorlai_mathjax PROPERTIES OUTPUT_NAME quorlai-mathjax PREFIX lib
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/quorlai CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
quorlai_warnings(quorlai_mathjax)
qt_add_resources(quorlai_mathjax quorlai_mathjax_source PREFIX /quorlai FILES ${render_mathjax})
# Whatever links the renderer can make an engine, and knows the module by the name the build gives it.
add_dependencies(quorlai_render quorlai_mathjax)
target_compile_definitions(quorlai_render PRIVATE QUORLAI_MATHJAX_MODULE="$<TARGET_FILE_NAME:quorlai_mathjax>")
set(render_files)

# Inter comes from Debian's fonts-inter (static faces), Plus Jakarta Sans from npm (latin subset).
set(render_inter_dir /usr/share/fonts/opentype/inter)
# Inter Regular, the window's face, is in the program's own resources (src/CMakeLists.txt).
foreach(face Medium SemiBold Bold)
  list(APPEND render_fonts ${render_inter_dir}/Inter-${face}.otf)
  set_source_files_properties(${render_inter_dir}/Inter-${face}.otf PROPERTIES QT_RESOURCE_ALIAS Fonts/Inter-${face}.otf)
endforeach()
set(render_jakarta_dir ${render_modules}/@fontsource/plus-jakarta-sans/files)
# Only the Latin subset: the latin-ext files carry the same family, style and weight, so Qt would pick
# either one for a face, and latin-ext lacks the basic letters. Other characters fall back to Inter.
foreach(weight 400 500 600 700 800)
  set(file ${render_jakarta_dir}/plus-jakarta-sans-latin-${weight}-normal.woff)
  list(APPEND render_fonts ${file})
  set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS Fonts/PlusJakartaSans-latin-${weight}.woff)
endforeach()
list(APPEND render_files ${PROJECT_SOURCE_DIR}/src/render/fonts/OFL-Inter.txt
  ${render_modules}/@fontsource/plus-jakarta-sans/LICENSE)
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/render/fonts/OFL-Inter.txt PROPERTIES QT_RESOURCE_ALIAS Fonts/OFL-Inter.txt)
set_source_files_properties(${render_modules}/@fontsource/plus-jakarta-sans/LICENSE PROPERTIES QT_RESOURCE_ALIAS Fonts/OFL-PlusJakartaSans.txt)

# The lucide icons that Symbols.cpp names.
set(render_icons
  copy check chevron-down chevron-right circle-check circle-x x triangle-alert circle-alert info
  message-square messages-square folder folder-open inbox search sparkles bot terminal file file-text
  plus minus trash-2 pencil settings user users clock history cloud git-branch git-pull-request
  lock key mail link share arrow-up square circle-stop refresh-cw play pause list-checks image
  paperclip code wifi-off loader lightbulb book-open external-link)
# The window's sidebar and account menu.
list(APPEND render_icons arrow-up-right chart-column ellipsis message-circle log-out panel-left)
# The agent session pane and its cards and sheets.
list(APPEND render_icons circle-user shield-check shield-off shield-alert file-search cloud-upload gauge diff
  rotate-ccw chevron-up list-start square-pen puzzle hand users-round zap circle)
# The settings window's tabs.
list(APPEND render_icons sliders-horizontal brain paintbrush bell credit-card toggle-right laptop)
foreach(icon IN LISTS render_icons)
  set(file ${render_modules}/lucide-static/icons/${icon}.svg)
  list(APPEND render_files ${file})
  set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS icons/${icon}.svg)
endforeach()

qt_add_resources(quorlai_render quorlai_render_assets PREFIX /quorlai FILES ${render_files})
# Stored as they are (rcc may otherwise compress a face), the faces are registered from where they lie in
# the program, without a copy on the heap first.
qt_add_resources(quorlai_render quorlai_render_fonts PREFIX /quorlai FILES ${render_fonts} OPTIONS --no-compress)
