// Windows and the menu bar on macOS: the title bar over the content, a blurred
// backdrop behind the page, the system's global menu bar and About panel.
#include "shell/platform/window_chrome.h"

#include <QStringList>
#include <QWidget>

#import <AppKit/AppKit.h>

namespace shell::platform {

namespace {

// The HUD window material (13) exists from macOS 10.14; before that the
// system's appearance-based default (0) stands in.
NSVisualEffectMaterial backdropMaterial() {
  if (@available(macOS 10.14, *)) return NSVisualEffectMaterialHUDWindow;
  return static_cast<NSVisualEffectMaterial>(0);
}

NSWindow* nativeWindow(QWidget* w) {
  NSView* view = reinterpret_cast<NSView*>(w->winId());
  return view ? view.window : nil;
}

}  // namespace

void styleWindow(QWidget* window, const WindowConfig& cfg) {
  if (!cfg.titleBarTransparent && !cfg.hiddenTitle && !cfg.transparent) return;
  NSWindow* ns = nativeWindow(window);
  if (!ns) return;
  if (cfg.titleBarTransparent) {
    ns.titlebarAppearsTransparent = YES;
    ns.styleMask |= NSWindowStyleMaskFullSizeContentView;
    // An empty toolbar makes the bar toolbar-tall and lowers the window buttons.
    NSToolbar* toolbar = [[NSToolbar alloc] initWithIdentifier:@""];
    toolbar.showsBaselineSeparator = NO;
    ns.toolbar = toolbar;
    [toolbar release];
  }
  if (cfg.hiddenTitle) ns.titleVisibility = NSWindowTitleHidden;
  if (cfg.transparent) {
    NSView* content = ns.contentView;
    NSVisualEffectView* backdrop = [[NSVisualEffectView alloc] initWithFrame:content.bounds];
    backdrop.material = backdropMaterial();
    backdrop.blendingMode = NSVisualEffectBlendingModeBehindWindow;
    backdrop.state = NSVisualEffectStateFollowsWindowActiveState;
    backdrop.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
    [content addSubview:backdrop positioned:NSWindowBelow relativeTo:nil];
    [backdrop release];
  }
}

bool sharedMenuBar() { return true; }

QString menuTitle(const QString& declared, const QString&) { return declared; }

// The system's panel shows the name, icon and version from the bundle; the
// description and licence go in as its credits.
void showAbout(QWidget*, const ShellConfig& config) {
  QStringList lines;
  for (const QString& line : {config.description, config.licence})
    if (!line.isEmpty()) lines << line;
  if (lines.isEmpty()) {
    [NSApp orderFrontStandardAboutPanel:nil];
    return;
  }
  NSDictionary* attributes = @{NSFontAttributeName : [NSFont systemFontOfSize:[NSFont systemFontSize]]};
  NSAttributedString* credits = [[[NSAttributedString alloc] initWithString:lines.join(QStringLiteral("\n\n")).toNSString()
                                                                 attributes:attributes] autorelease];
  [NSApp orderFrontStandardAboutPanelWithOptions:@{NSAboutPanelOptionCredits : credits}];
}

bool menusInApplicationMenu() { return true; }

}  // namespace shell::platform
