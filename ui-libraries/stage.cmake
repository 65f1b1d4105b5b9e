# Stages the interface libraries into one folder that is embedded beside ui/:
#   cmake -DSOURCE=<ui-libraries> -DWORK=<build folder> -DOUT=<tree> -P stage.cmake
# Debian's packages come from /usr/share; markdown-it and its task-list
# plug-in, and the note importer's converters (turndown with its GFM
# plug-in, fflate, Papa Parse, SparkMD5) come from npm, installed with
# `npm ci` from the committed lock file (again only when the lock file
# changes). Files are copied as they are; the only thing written here is a
# two-line module wrapper around the files published as CommonJS or UMD
# only (the task-list plug-in, Papa Parse, SparkMD5).
cmake_minimum_required(VERSION 3.20)

set(JS /usr/share/javascript)
set(NODE /usr/share/nodejs)
set(LIB ${OUT}/assets/lib)

# npm: reinstall when the lock file differs from the one installed.
set(NPM_DIR ${WORK}/npm)
file(MAKE_DIRECTORY ${NPM_DIR})
set(NEED_INSTALL TRUE)
if(EXISTS ${NPM_DIR}/node_modules/.package-lock.json AND EXISTS ${NPM_DIR}/package-lock.json)
  file(SHA256 ${SOURCE}/package-lock.json WANT)
  file(SHA256 ${NPM_DIR}/package-lock.json HAVE)
  if(WANT STREQUAL HAVE AND EXISTS ${NPM_DIR}/node_modules/markdown-it/dist/markdown-it.js
     AND EXISTS ${NPM_DIR}/node_modules/turndown/lib/turndown.browser.es.js)
    set(NEED_INSTALL FALSE)
  endif()
endif()
if(NEED_INSTALL)
  file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${NPM_DIR})
  find_program(NPM npm REQUIRED)
  execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${NPM_DIR} RESULT_VARIABLE RC)
  if(NOT RC EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${NPM_DIR}")
  endif()
endif()

set(FILES
  "${JS}/katex/katex.mjs|katex/katex.mjs"
  "${JS}/katex/katex.min.css|katex/katex.min.css"
  "${JS}/highlight.js/highlight.min.js|highlight/highlight.min.js"
  "${JS}/highlight.js/styles/github.css|highlight/github.css"
  "${JS}/codemirror/lib/codemirror.js|codemirror/codemirror.js"
  "${JS}/codemirror/lib/codemirror.css|codemirror/codemirror.css"
  "${JS}/codemirror/mode/markdown/markdown.js|codemirror/markdown.js"
  "${NODE}/dompurify/dist/purify.es.js|dompurify/purify.es.js"
  "${NODE}/d3-dispatch/dist/d3-dispatch.min.js|d3/d3-dispatch.min.js"
  "${NODE}/d3-quadtree/dist/d3-quadtree.min.js|d3/d3-quadtree.min.js"
  "${NODE}/d3-collection/dist/d3-collection.min.js|d3/d3-collection.min.js"
  "${NODE}/d3-timer/dist/d3-timer.min.js|d3/d3-timer.min.js"
  "${NODE}/d3-force/dist/d3-force.min.js|d3/d3-force.min.js"
  "${NPM_DIR}/node_modules/markdown-it/dist/markdown-it.min.js|markdown-it/markdown-it.min.js"
  "${NPM_DIR}/node_modules/turndown/lib/turndown.browser.es.js|turndown/turndown.browser.es.js"
  "${NPM_DIR}/node_modules/turndown-plugin-gfm/lib/turndown-plugin-gfm.browser.es.js|turndown/turndown-plugin-gfm.browser.es.js"
  "${NPM_DIR}/node_modules/fflate/esm/browser.js|fflate/fflate.mjs"
)
foreach(pair IN LISTS FILES)
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "missing ${from}: run scripts/install-deps")
  endif()
  configure_file(${from} ${LIB}/${to} COPYONLY)
endforeach()

# KaTeX's fonts: the style sheet names woff2 first, which WebKit reads.
file(GLOB FONTS ${JS}/katex/fonts/*.woff2)
foreach(font IN LISTS FONTS)
  get_filename_component(name ${font} NAME)
  configure_file(${font} ${LIB}/katex/fonts/${name} COPYONLY)
endforeach()

# Files published as CommonJS (or UMD) only, as ES modules: a module object
# for them to fill, and its export as the module's default.
function(wrap_module from to)
  file(READ ${from} BODY)
  set(WRAPPED "const module = { exports: {} }; const exports = module.exports;\n${BODY}\nexport default module.exports;\n")
  set(TARGET_FILE ${LIB}/${to})
  set(OLD "")
  if(EXISTS ${TARGET_FILE})
    file(READ ${TARGET_FILE} OLD)
  endif()
  if(NOT OLD STREQUAL WRAPPED)
    file(WRITE ${TARGET_FILE} "${WRAPPED}")
  endif()
endfunction()
wrap_module(${NPM_DIR}/node_modules/markdown-it-task-lists/index.js markdown-it/task-lists.mjs)
wrap_module(${NPM_DIR}/node_modules/papaparse/papaparse.min.js papaparse/papaparse.mjs)
wrap_module(${NPM_DIR}/node_modules/spark-md5/spark-md5.min.js spark-md5/spark-md5.mjs)
file(TOUCH ${WORK}/stage.stamp)
