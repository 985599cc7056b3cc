/* The page's first painted frame, reported to the program: a script put into
 * the top frame at document start, and the message handler it posts to. Plain
 * C, so that the reference window of the start-up bench (bench/startup) reports
 * the same moment by the same means.
 *
 * The first frame is the first one in which the page's root element (#root,
 * or the body of a page without one) has content; the second animation frame
 * after that runs once the first has been painted. */
#ifndef TB_PLATFORM_GTK_FIRSTFRAME_H
#define TB_PLATFORM_GTK_FIRSTFRAME_H

#define TB_FIRST_FRAME_HANDLER "tarnbrookFirstFrame"

#define TB_FIRST_FRAME_SCRIPT                                                        \
  "addEventListener('DOMContentLoaded', () => {\n"                                   \
  "  const root = document.getElementById('root') ?? document.body;\n"               \
  "  const report = () => requestAnimationFrame(() => requestAnimationFrame(() =>\n" \
  "    window.webkit.messageHandlers." TB_FIRST_FRAME_HANDLER                        \
  ".postMessage('')));\n"                                                            \
  "  if (root.firstElementChild !== null) return report();\n"                        \
  "  const watch = new MutationObserver(() => {\n"                                   \
  "    if (root.firstElementChild === null) return;\n"                               \
  "    watch.disconnect();\n"                                                        \
  "    report();\n"                                                                  \
  "  });\n"                                                                          \
  "  watch.observe(root, { childList: true });\n"                                    \
  "}, { once: true });\n"

#define TB_FIRST_FRAME_LOG "window: the page painted its first frame"

#endif
