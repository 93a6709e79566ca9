#!/usr/bin/env python3
"""Writes the program's pictures, one XPM file each, into pixmaps/.

Every picture comes from one line of PICTURES: its file name, its width and
height, and a short drawing made of steps separated by ";":

  fill C            every pixel in colour C
  box C1 C2         the whole picture filled with C1 inside a 1-pixel frame in C2
  rbox C1 C2        the same with its four corners left transparent
  text STR C        STR centred (a "_" stands for a blank), in the 3x5 font
                    when the picture is narrower than 5 letters of 6 pixels,
                    else in the 5x7 font
  big STR C         STR centred in the 5x7 font
  scaled STR C K    STR centred in the 5x7 font, each dot K x K pixels
  at X Y STR C      STR in the 3x5 font with its top left corner at (X, Y)
  arrow D C         an arrow pointing D (left, right, up, down)
  tri D C           a filled triangle pointing D
  cross C           a diagonal cross
  plus C / minus C  a plus or a minus sign
  tick C            a tick
  circle C / disc C a circle outline or a filled disc
  face M            a round face (M: smile, plain, sad, ask, busy, dialog, blank)
  glass K           hourglass frame K (0-8) of the busy animation
  pointer C         the marker of the current job step: an arrow pointing right
  hline Y C / vline X C   a line across the picture at row Y / column X
  rect X Y W H C    a filled rectangle
  hexagon V C       a hexagon (vertex 1 at the top, clockwise) with the
                    vertices listed in V (digits 1-6) as filled discs and
                    the others as open circles

Colours: . none (transparent), k black, w white, g light grey, d dark grey,
r red, G green, b blue, y yellow, o orange, c cyan, m magenta, n navy,
t teal, B brown.

Run from the repository root: /usr/bin/python3 tools/pixmaps/make_pixmaps.py
Later interface work adds its pictures as further lines of the table.
"""

import math
import os
import sys

COLOURS = {
    ".": "None", "k": "#000000", "w": "#FFFFFF", "g": "#C0C0C0", "d": "#606060",
    "r": "#D00000", "G": "#008A00", "b": "#0000FF", "y": "#F0D000", "o": "#FF8C00",
    "c": "#00B0C0", "m": "#C000C0", "n": "#000080", "t": "#007070", "B": "#8B5A2B",
}

# 3x5 font: five rows of three bits for each character.
FONT3 = {
    "A": ["010", "101", "111", "101", "101"], "B": ["110", "101", "110", "101", "110"],
    "C": ["011", "100", "100", "100", "011"], "D": ["110", "101", "101", "101", "110"],
    "E": ["111", "100", "110", "100", "111"], "F": ["111", "100", "110", "100", "100"],
    "G": ["011", "100", "101", "101", "011"], "H": ["101", "101", "111", "101", "101"],
    "I": ["111", "010", "010", "010", "111"], "J": ["001", "001", "001", "101", "010"],
    "K": ["101", "101", "110", "101", "101"], "L": ["100", "100", "100", "100", "111"],
    "M": ["101", "111", "111", "101", "101"], "N": ["110", "101", "101", "101", "101"],
    "O": ["010", "101", "101", "101", "010"], "P": ["110", "101", "110", "100", "100"],
    "Q": ["010", "101", "101", "110", "011"], "R": ["110", "101", "110", "101", "101"],
    "S": ["011", "100", "010", "001", "110"], "T": ["111", "010", "010", "010", "010"],
    "U": ["101", "101", "101", "101", "111"], "V": ["101", "101", "101", "101", "010"],
    "W": ["101", "101", "111", "111", "101"], "X": ["101", "101", "010", "101", "101"],
    "Y": ["101", "101", "010", "010", "010"], "Z": ["111", "001", "010", "100", "111"],
    "0": ["111", "101", "101", "101", "111"], "1": ["010", "110", "010", "010", "111"],
    "2": ["110", "001", "010", "100", "111"], "3": ["110", "001", "010", "001", "110"],
    "4": ["101", "101", "111", "001", "001"], "5": ["111", "100", "110", "001", "110"],
    "6": ["011", "100", "111", "101", "111"], "7": ["111", "001", "010", "010", "010"],
    "8": ["111", "101", "111", "101", "111"], "9": ["111", "101", "111", "001", "110"],
    "+": ["000", "010", "111", "010", "000"], "-": ["000", "000", "111", "000", "000"],
    "?": ["110", "001", "010", "000", "010"], "!": ["010", "010", "010", "000", "010"],
    ".": ["000", "000", "000", "000", "010"], "/": ["001", "001", "010", "100", "100"],
    "=": ["000", "111", "000", "111", "000"], " ": ["000", "000", "000", "000", "000"],
    "<": ["001", "010", "100", "010", "001"], ">": ["100", "010", "001", "010", "100"],
}

# 5x7 font: seven rows of five bits.
FONT5 = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "10001", "11001", "10101", "10011", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11111", "00010", "00100", "00010", "00001", "10001", "01110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    "?": ["01110", "10001", "00001", "00010", "00100", "00000", "00100"],
    "!": ["00100", "00100", "00100", "00100", "00100", "00000", "00100"],
    "+": ["00000", "00100", "00100", "11111", "00100", "00100", "00000"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    ".": ["00000", "00000", "00000", "00000", "00000", "00000", "00100"],
    " ": ["00000", "00000", "00000", "00000", "00000", "00000", "00000"],
    "&": ["01100", "10010", "10100", "01000", "10101", "10010", "01101"],
}

# name, width, height, drawing
PICTURES = [
    # Status icons (18 x 18) and the busy animation.
    ("smil0.xpm", 18, 18, "face blank"),
    ("smil1.xpm", 18, 18, "face smile"),
    ("smil2.xpm", 18, 18, "face ask"),
    ("smil3.xpm", 18, 18, "face busy"),
    ("smil4.xpm", 18, 18, "face sad"),
    ("smil5.xpm", 18, 18, "face dialog"),
    ("wait00.xpm", 18, 18, "glass 0"),
    ("wait01.xpm", 18, 18, "glass 1"),
    ("wait02.xpm", 18, 18, "glass 2"),
    ("wait03.xpm", 18, 18, "glass 3"),
    ("wait04.xpm", 18, 18, "glass 4"),
    ("wait05.xpm", 18, 18, "glass 5"),
    ("wait06.xpm", 18, 18, "glass 6"),
    ("wait07.xpm", 18, 18, "glass 7"),
    ("wait08.xpm", 18, 18, "glass 8"),
    # The marker of the current job step, on a light and on a dark background.
    ("indica.xpm", 16, 12, "pointer k"),
    ("indicaw.xpm", 16, 12, "pointer w"),
    # The logo and the window icon.
    ("logopulx.xpm", 200, 64, "rbox n y; scaled PULVIXAN w 3; hline 48 y; hline 50 y"),
    ("pulx.xpm", 32, 32, "rbox n y; scaled P w 3"),
    # Message boxes.
    ("infoico.xpm", 32, 32, "disc b; big I w"),
    ("question.xpm", 32, 32, "disc G; big ? w"),
    ("warning.xpm", 32, 32, "tri up y; at 14 12 ! k"),
    ("error.xpm", 32, 32, "disc r; cross w"),
    ("ok.xpm", 48, 24, "rbox g d; tick G; at 30 10 OK k"),
    ("oksmall.xpm", 24, 16, "rbox g d; at 7 6 OK k"),
    ("cancel.xpm", 48, 24, "rbox g d; cross r"),
    ("yes.xpm", 48, 24, "rbox g d; big YES G"),
    ("no.xpm", 48, 24, "rbox g d; big NO r"),
    ("apply.xpm", 48, 24, "rbox g d; text APPLY k"),
    ("accept.xpm", 48, 24, "rbox g d; text ACCEPT G"),
    ("gobutt.xpm", 48, 24, "rbox G k; big GO w"),
    ("contbut.xpm", 48, 24, "rbox g d; text CONT b"),
    ("stopbut.xpm", 48, 24, "rbox g d; text STOP r"),
    ("reset.xpm", 48, 24, "rbox g d; text RESET k"),
    ("default.xpm", 48, 24, "rbox g d; text DEFLT k"),
    ("saveas.xpm", 48, 24, "rbox g d; text SAVEAS k"),
    ("preview.xpm", 48, 24, "rbox g d; text VIEW k"),
    ("edit.xpm", 48, 24, "rbox g d; text EDIT k"),
    ("all.xpm", 48, 24, "rbox g d; text ALL k"),
    ("complete.xpm", 48, 24, "rbox g d; text DONE G"),
    ("function.xpm", 48, 24, "rbox g d; text FUNC k"),
    ("geometry.xpm", 48, 24, "rbox g d; text GEOM k"),
    ("constraints.xpm", 48, 24, "rbox g d; text CONSTR k"),
    ("restraints.xpm", 48, 24, "rbox g d; text RESTR k"),
    ("print_options.xpm", 48, 24, "rbox g d; text PRINT k"),
    ("least_sq.xpm", 48, 24, "rbox g d; text LSQ b"),
    ("new_search.xpm", 48, 24, "rbox g d; text SEARCH k"),
    ("block_add.xpm", 48, 24, "rbox g d; text BL+ G"),
    ("block_del.xpm", 48, 24, "rbox g d; text BL- r"),
    ("block_adds.xpm", 24, 24, "rbox g d; text B+ G"),
    ("block_dels.xpm", 24, 24, "rbox g d; text B- r"),
    ("block_edits.xpm", 24, 24, "rbox g d; text BE k"),
    ("no_lab.xpm", 16, 16, "disc r; cross w"),
    ("yes_lab.xpm", 16, 16, "disc G; tick w"),
    # Folders and drives of the file dialog.
    ("upper.xpm", 16, 16, "rect 1 4 14 10 y; rect 1 3 6 2 y; arrow up k"),
    ("fixed.xpm", 16, 16, "rect 1 5 14 7 d; rect 3 7 3 2 G"),
    ("floppy.xpm", 16, 16, "box b k; rect 4 1 8 5 g; rect 4 9 8 6 w"),
    ("remote.xpm", 16, 16, "circle b; hline 7 b; vline 7 b"),
    ("cd.xpm", 16, 16, "circle d; disc g; rect 7 7 2 2 w"),
    ("void.xpm", 16, 16, "fill ."),
    # Menus and toolbars.
    ("new.xpm", 24, 24, "box w k; at 10 10 N b"),
    ("openvel.xpm", 24, 24, "rect 1 7 22 14 y; rect 1 5 9 3 y; text GO G"),
    ("openbin.xpm", 24, 24, "rect 1 7 22 14 y; rect 1 5 9 3 y; text BIN k"),
    ("save.xpm", 24, 24, "box b k; rect 6 2 12 7 g; rect 6 13 12 9 w"),
    ("restore.xpm", 24, 24, "box b k; rect 6 13 12 9 w; arrow left r"),
    ("exit.xpm", 24, 24, "rbox r k; text EXIT w"),
    ("output.xpm", 24, 24, "box w k; hline 6 d; hline 10 d; hline 14 d; hline 18 d"),
    ("output1.xpm", 24, 24, "box w k; hline 6 b; hline 10 b; hline 14 b; text OUT k"),
    ("summary.xpm", 24, 24, "box w k; text SUM k"),
    ("tables_ico.xpm", 24, 24, "box w k; hline 8 k; hline 15 k; vline 8 k; vline 15 k"),
    ("numtab.xpm", 24, 24, "box w k; text 123 b"),
    ("info.xpm", 24, 24, "disc b; big I w"),
    ("who.xpm", 24, 24, "disc g; big ? b"),
    ("credit.xpm", 24, 24, "box w k; text CRED k"),
    ("about_ico.xpm", 16, 16, "disc b; at 7 5 I w"),
    ("image_about.xpm", 64, 64, "rbox n y; scaled PULX w 2"),
    ("content_ico.xpm", 16, 16, "box w k; hline 5 d; hline 8 d; hline 11 d"),
    ("keyb_ico.xpm", 16, 16, "rbox g k; rect 3 5 2 2 k; rect 7 5 2 2 k; rect 11 5 2 2 k; rect 3 9 10 2 k"),
    ("helponline.xpm", 16, 16, "disc G; at 7 5 ? w"),
    ("font_ico.xpm", 16, 16, "box w k; big A k"),
    ("draw_ico.xpm", 16, 16, "box w k; arrow right r"),
    ("plot_ico.xpm", 16, 16, "box w k; hline 12 k; vline 3 k; rect 6 5 1 7 b; rect 10 8 1 4 b"),
    ("plotstyle.xpm", 24, 24, "box w k; hline 18 k; vline 4 k; rect 8 6 1 12 b; rect 13 10 1 8 b; rect 18 4 1 14 b"),
    ("fourier_ico.xpm", 16, 16, "box w k; circle r"),
    ("fourier.xpm", 24, 24, "box w k; circle r; text F k"),
    ("lsq1_ico.xpm", 16, 16, "box w k; text LS b"),
    ("least.xpm", 24, 24, "box w k; text LSQ b"),
    ("rename_ico.xpm", 16, 16, "box w k; text AB k"),
    ("sel_ico.xpm", 16, 16, "box w k; tick b"),
    ("paint.xpm", 24, 24, "box w k; disc r; rect 4 4 5 5 b; rect 15 15 5 5 G"),
    ("selectcol.xpm", 24, 24, "box w k; rect 3 3 8 8 r; rect 13 3 8 8 G; rect 3 13 8 8 b; rect 13 13 8 8 y"),
    ("spettro1.xpm", 24, 24, "box w k; hline 18 k; rect 5 8 1 10 r; rect 9 4 1 14 r; rect 14 11 1 7 r; rect 19 13 1 5 r"),
    ("pattern_window.xpm", 24, 24, "box w k; hline 18 k; rect 6 6 2 12 b; rect 12 10 2 8 b; rect 17 4 2 14 b"),
    ("histogram.xpm", 24, 24, "box w k; rect 4 12 4 10 b; rect 10 6 4 16 G; rect 16 9 4 13 r"),
    ("barchart.xpm", 24, 24, "box w k; rect 3 14 3 8 r; rect 8 8 3 14 r; rect 13 4 3 18 r; rect 18 10 3 12 r"),
    ("hkl.xpm", 24, 24, "box w k; text HKL b"),
    ("distances.xpm", 24, 24, "box w k; disc d; text D-D k"),
    ("dist_sfe.xpm", 24, 24, "box w k; text DS k"),
    ("angles.xpm", 24, 24, "box w k; text ANG k"),
    ("tangles.xpm", 24, 24, "box w k; text TA k"),
    ("occhio.xpm", 24, 24, "box w k; circle d; disc b"),
    ("mouse.xpm", 24, 24, "rbox g d; rect 6 3 12 18 w; hline 9 k; vline 11 k"),
    ("modify_model.xpm", 24, 24, "box w k; text MOD k"),
    ("build.xpm", 24, 24, "box w k; text BLD k"),
    ("regroup.xpm", 24, 24, "box w k; text RGR k"),
    ("regularize.xpm", 24, 24, "box w k; text REG k"),
    ("relabel.xpm", 24, 24, "box w k; text LBL k"),
    ("renumber.xpm", 24, 24, "box w k; text NUM k"),
    ("sort.xpm", 24, 24, "box w k; arrow down b"),
    ("undelete.xpm", 24, 24, "box w k; arrow left G"),
    ("delete.xpm", 24, 24, "box w k; cross r"),
    ("deleteeq.xpm", 24, 24, "box w k; cross r; text = k"),
    ("add.xpm", 24, 24, "box w k; plus G"),
    ("add1atom.xpm", 24, 24, "box w k; disc b; plus w"),
    ("addpeak.xpm", 24, 24, "box w k; tri up b; plus G"),
    ("delpeak.xpm", 24, 24, "box w k; tri up b; cross r"),
    ("addpol.xpm", 24, 24, "box w k; tri up G; plus k"),
    ("delpol.xpm", 24, 24, "box w k; tri up G; cross r"),
    ("drawpoly.xpm", 24, 24, "box w k; tri up G"),
    ("bondon.xpm", 24, 24, "box w k; rect 4 11 16 3 b; disc d"),
    ("bondoff.xpm", 24, 24, "box w k; rect 4 11 16 3 b; cross r"),
    ("moveatoms.xpm", 24, 24, "box w k; disc b; arrow right k"),
    ("movelab.xpm", 24, 24, "box w k; text A1 k; arrow right r"),
    ("tetrahedron.xpm", 24, 24, "box w k; tri up t"),
    ("enan.xpm", 24, 24, "box w k; text L/D k"),
    ("find.xpm", 24, 24, "box w k; circle k; rect 16 16 6 3 k"),
    ("showall.xpm", 24, 24, "box w k; text ALL G"),
    ("select.xpm", 24, 24, "box w k; tri up d; tick b"),
    ("selects.xpm", 24, 24, "box w k; disc b; tick w"),
    ("selectdel.xpm", 24, 24, "box w k; tick b; cross r"),
    ("selecthide.xpm", 24, 24, "box w k; tick b; minus d"),
    ("selectshow.xpm", 24, 24, "box w k; tick b; plus G"),
    ("rotate.xpm", 24, 24, "box w k; circle b; arrow up r"),
    ("translate.xpm", 24, 24, "box w k; arrow right b"),
    ("viewplane.xpm", 24, 24, "box w k; rect 4 8 16 8 c"),
    ("prospon.xpm", 24, 24, "box w k; tri up n"),
    ("defv.xpm", 24, 24, "box w k; text DV b"),
    ("alonga.xpm", 24, 24, "box w k; big A r"),
    ("alongb.xpm", 24, 24, "box w k; big B G"),
    ("alongc.xpm", 24, 24, "box w k; big C b"),
    ("xplus.xpm", 24, 24, "box w k; text X+ r"),
    ("xminus.xpm", 24, 24, "box w k; text X- r"),
    ("yplus.xpm", 24, 24, "box w k; text Y+ G"),
    ("yminus.xpm", 24, 24, "box w k; text Y- G"),
    ("zplus.xpm", 24, 24, "box w k; text Z+ b"),
    ("zminus.xpm", 24, 24, "box w k; text Z- b"),
    ("vplus.xpm", 24, 24, "box w k; text V+ m"),
    ("vminus.xpm", 24, 24, "box w k; text V- m"),
    ("zoomin.xpm", 24, 24, "box w k; circle k; plus b"),
    ("zoomout.xpm", 24, 24, "box w k; circle k; minus b"),
    ("zoom_left.xpm", 24, 24, "box w k; arrow left b"),
    ("zoom_right.xpm", 24, 24, "box w k; arrow right b"),
    ("zoom_high.xpm", 24, 24, "box w k; arrow up b"),
    ("zoom_low.xpm", 24, 24, "box w k; arrow down b"),
    ("zoom_patt.xpm", 24, 24, "box w k; hline 18 k; rect 6 6 2 12 b; rect 12 10 2 8 b; circle d"),
    ("autoscale.xpm", 24, 24, "box w k; arrow up G; arrow down G"),
    ("area.xpm", 24, 24, "box w k; rect 5 5 14 1 k; rect 5 18 14 1 k; rect 5 5 1 14 k; rect 18 5 1 14 k"),
    ("back.xpm", 24, 24, "box g k; arrow left k"),
    ("backward.xpm", 24, 24, "box g k; tri left b"),
    ("forward.xpm", 24, 24, "box g k; tri right b"),
    ("left.xpm", 16, 16, "tri left k"),
    ("right.xpm", 16, 16, "tri right k"),
    ("up.xpm", 16, 16, "tri up k"),
    ("down.xpm", 16, 16, "tri down k"),
    ("next_tb.xpm", 24, 24, "box g k; arrow right G"),
    ("closep.xpm", 24, 24, "box w k; tri up d; tick G"),
    ("cycle.xpm", 24, 24, "box w k; circle G; arrow right G"),
    ("stop.xpm", 24, 24, "disc r; text STOP w"),
    ("fit.xpm", 24, 24, "box w k; text FIT b"),
    ("faccia1.xpm", 24, 24, "face smile"),
    # Two-picture toggles.
    ("ballpolon.xpm", 24, 24, "box w k; disc b; tri up G"),
    ("ballpoloff.xpm", 24, 24, "box w k; tri up G"),
    ("beepon.xpm", 24, 24, "box w k; text BEEP G"),
    ("beepoff.xpm", 24, 24, "box w k; text BEEP d; cross r"),
    ("cellon.xpm", 24, 24, "box w k; rect 5 5 14 1 b; rect 5 18 14 1 b; rect 5 5 1 14 b; rect 18 5 1 14 b"),
    ("celloff.xpm", 24, 24, "box w k; rect 5 5 14 1 d; rect 5 18 14 1 d; rect 5 5 1 14 d; rect 18 5 1 14 d; cross r"),
    ("labon.xpm", 24, 24, "box w k; text LAB G"),
    ("laboff.xpm", 24, 24, "box w k; text LAB d; cross r"),
    ("legendaon.xpm", 24, 24, "box w k; hline 7 b; hline 12 r; hline 17 G"),
    ("legendaoff.xpm", 24, 24, "box w k; hline 7 d; hline 12 d; hline 17 d; cross r"),
    ("onitemon.xpm", 24, 24, "box w k; big ? b"),
    ("onitemoff.xpm", 24, 24, "box w k; big ? d"),
    ("bbackgon.xpm", 24, 24, "box k w"),
    ("bbackgoff.xpm", 24, 24, "box w k"),
    ("on.xpm", 16, 16, "disc G"),
    ("off.xpm", 16, 16, "circle d"),
    # The model-building dialogs: the ring cases (the picked vertices
    # filled), the chosen species' indicator, Aided Build's buttons.
    ("ring13.xpm", 48, 48, "box w k; hexagon 123 k"),
    ("ring23.xpm", 48, 48, "box w k; hexagon 135 k"),
    ("ring33.xpm", 48, 48, "box w k; hexagon 124 k"),
    ("ring12.xpm", 48, 48, "box w k; hexagon 1234 k"),
    ("ring22.xpm", 48, 48, "box w k; hexagon 3451 k"),
    ("indica2.xpm", 16, 12, "pointer r"),
    ("plus.xpm", 16, 16, "plus k"),
    ("undo.xpm", 48, 24, "rbox g d; text UNDO k"),
    ("resetbut.xpm", 48, 24, "rbox g d; text RESET r"),
]


def new_canvas(w, h):
    return [["." for _ in range(w)] for _ in range(h)]


def put(cv, x, y, c):
    if 0 <= y < len(cv) and 0 <= x < len(cv[0]):
        cv[y][x] = c


def rect(cv, x, y, w, h, c):
    for j in range(y, y + h):
        for i in range(x, x + w):
            put(cv, i, j, c)


def glyphs(text, font):
    return [font[ch] for ch in text.upper().replace("_", " ")]


def text_width(text, font):
    cw = len(next(iter(font.values()))[0])
    return len(text) * (cw + 1) - 1


def draw_text(cv, x0, y0, text, c, font):
    cw = len(next(iter(font.values()))[0])
    x = x0
    for g in glyphs(text, font):
        for j, row in enumerate(g):
            for i, bit in enumerate(row):
                if bit == "1":
                    put(cv, x + i, y0 + j, c)
        x += cw + 1


def centred_text(cv, text, c, font):
    w, h = len(cv[0]), len(cv)
    rows = len(next(iter(font.values())))
    tw = text_width(text, font)
    draw_text(cv, (w - tw) // 2, (h - rows) // 2, text, c, font)


def line(cv, x0, y0, x1, y1, c):
    n = max(abs(x1 - x0), abs(y1 - y0), 1)
    for k in range(n + 1):
        put(cv, round(x0 + (x1 - x0) * k / n), round(y0 + (y1 - y0) * k / n), c)


def triangle(cv, direction, c):
    w, h = len(cv[0]), len(cv)
    m = min(w, h)
    ox, oy = (w - m) // 2, (h - m) // 2
    for j in range(m):
        for i in range(m):
            u, v = (i + 0.5) / m, (j + 0.5) / m  # 0..1 inside the square
            if direction == "up":
                inside = v > 0.15 and abs(u - 0.5) <= (v - 0.15) * 0.55
                inside = inside and v < 0.9
            elif direction == "down":
                inside = v < 0.85 and abs(u - 0.5) <= (0.85 - v) * 0.55 and v > 0.1
            elif direction == "left":
                inside = u > 0.15 and abs(v - 0.5) <= (u - 0.15) * 0.55 and u < 0.9
            else:
                inside = u < 0.85 and abs(v - 0.5) <= (0.85 - u) * 0.55 and u > 0.1
            if inside:
                put(cv, ox + i, oy + j, c)


def arrow(cv, direction, c):
    w, h = len(cv[0]), len(cv)
    cx, cy = w // 2, h // 2
    s = min(w, h) // 2 - 3
    if direction in ("left", "right"):
        line(cv, cx - s, cy, cx + s, cy, c)
        tip = cx + s if direction == "right" else cx - s
        d = -1 if direction == "right" else 1
        for k in range(1, s // 2 + 2):
            put(cv, tip + d * k, cy - k, c)
            put(cv, tip + d * k, cy + k, c)
    else:
        line(cv, cx, cy - s, cx, cy + s, c)
        tip = cy - s if direction == "up" else cy + s
        d = 1 if direction == "up" else -1
        for k in range(1, s // 2 + 2):
            put(cv, cx - k, tip + d * k, c)
            put(cv, cx + k, tip + d * k, c)


def round_shape(cv, c, filled):
    w, h = len(cv[0]), len(cv)
    cx, cy = (w - 1) / 2, (h - 1) / 2
    r = min(w, h) / 2 - 1
    for j in range(h):
        for i in range(w):
            d = math.hypot(i - cx, j - cy)
            if (filled and d <= r) or (not filled and abs(d - r) < 0.6):
                put(cv, i, j, c)


def face(cv, mood):
    w, h = len(cv[0]), len(cv)
    colour = {"smile": "y", "plain": "y", "sad": "o", "ask": "c", "busy": "G",
              "dialog": "g", "blank": "g"}[mood]
    round_shape(cv, colour, True)
    round_shape(cv, "k", False)
    if mood == "blank":
        return
    ex = w // 2 - 4
    for x in (ex, w - 1 - ex):
        rect(cv, x - 1 + (1 if x > w // 2 else 0), h // 2 - 4, 2, 2, "k")
    my = h // 2 + 3
    if mood in ("smile", "busy"):
        for i in range(-4, 5):
            put(cv, w // 2 + i - (0 if w % 2 else 1) + (1 if i >= 0 else 0) - (1 if i >= 0 else 0),
                my + (1 if abs(i) < 3 else 0), "k")
    elif mood == "sad":
        for i in range(-4, 5):
            put(cv, w // 2 + i, my + (0 if abs(i) < 3 else 1), "k")
    elif mood == "ask":
        draw_text(cv, w // 2 - 1, my - 2, "?", "k", FONT3)
    elif mood == "dialog":
        rect(cv, w // 2 - 3, my, 6, 1, "k")
    else:
        rect(cv, w // 2 - 3, my, 6, 1, "k")


def glass(cv, k):
    """Frame k of the busy animation: an hourglass whose sand runs down."""
    w, h = len(cv[0]), len(cv)
    top, bottom = 2, h - 3
    mid = (top + bottom) // 2
    for y in range(top, bottom + 1):
        half = max(1, abs(y - mid) * (w // 2 - 3) // (mid - top))
        for x in range(w // 2 - half, w // 2 + half + (w % 2)):
            put(cv, x, y, "w")
        put(cv, w // 2 - half - 1, y, "k")
        put(cv, w // 2 + half + (w % 2), y, "k")
    rect(cv, 3, top - 1, w - 6, 1, "k")
    rect(cv, 3, bottom + 1, w - 6, 1, "k")
    # Sand: the upper bulb empties and the lower fills over the nine frames.
    upper_rows = (mid - top) * (8 - k) // 8
    for y in range(mid - upper_rows, mid):
        half = max(1, abs(y - mid) * (w // 2 - 3) // (mid - top))
        for x in range(w // 2 - half, w // 2 + half + (w % 2)):
            put(cv, x, y, "o")
    lower_rows = (bottom - mid) * k // 8
    for y in range(bottom - lower_rows + 1, bottom + 1):
        half = max(1, abs(y - mid) * (w // 2 - 3) // (mid - top))
        for x in range(w // 2 - half, w // 2 + half + (w % 2)):
            put(cv, x, y, "o")
    if k < 8:
        rect(cv, w // 2, mid, 1, bottom - mid, "o")


def pointer(cv, c):
    w, h = len(cv[0]), len(cv)
    cy = h // 2
    rect(cv, 0, cy - 2, w - h // 2, 4, c)
    for i in range(h // 2 + 1):
        x = w - h // 2 + i - 1
        for y in range(cy - (h // 2 - i), cy + (h // 2 - i)):
            put(cv, x, y, c)


def hexagon(cv, filled, c):
    h, w = len(cv), len(cv[0])
    cx, cy, r = (w - 1) / 2, (h - 1) / 2, min(w, h) / 2 - 8
    pts = [(cx + r * math.sin(k * math.pi / 3), cy - r * math.cos(k * math.pi / 3)) for k in range(6)]
    for k in range(6):
        (x0, y0), (x1, y1) = pts[k], pts[(k + 1) % 6]
        line(cv, round(x0), round(y0), round(x1), round(y1), c)
    for k, (x, y) in enumerate(pts):
        picked = str(k + 1) in filled
        for j in range(-3, 4):
            for i in range(-3, 4):
                d2 = i * i + j * j
                if (picked and d2 <= 10) or (not picked and 5 <= d2 <= 10):
                    put(cv, round(x) + i, round(y) + j, c)
                elif not picked and d2 < 5:
                    put(cv, round(x) + i, round(y) + j, "w")


def draw(name, w, h, recipe):
    cv = new_canvas(w, h)
    for step in [s.strip() for s in recipe.split(";") if s.strip()]:
        op, *args = step.split()
        if op == "fill":
            rect(cv, 0, 0, w, h, args[0])
        elif op in ("box", "rbox"):
            rect(cv, 0, 0, w, h, args[1])
            rect(cv, 1, 1, w - 2, h - 2, args[0])
            if op == "rbox":
                for x, y in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1)):
                    put(cv, x, y, ".")
        elif op == "text":
            font = FONT3 if w < 5 * 6 or len(args[0]) * 6 - 1 > w - 2 else FONT5
            if text_width(args[0], font) > w:
                font = FONT3
            centred_text(cv, args[0], args[1], font)
        elif op == "big":
            centred_text(cv, args[0], args[1], FONT5)
        elif op == "scaled":
            k = int(args[2])
            small = new_canvas(text_width(args[0], FONT5), 7)
            draw_text(small, 0, 0, args[0], args[1], FONT5)
            ox, oy = (w - k * len(small[0])) // 2, (h - k * 7) // 2
            for j, row in enumerate(small):
                for i, c in enumerate(row):
                    if c != ".":
                        rect(cv, ox + k * i, oy + k * j, k, k, c)
        elif op == "at":
            draw_text(cv, int(args[0]), int(args[1]), args[2], args[3], FONT3)
        elif op == "arrow":
            arrow(cv, args[0], args[1])
        elif op == "tri":
            triangle(cv, args[0], args[1])
        elif op == "cross":
            m = min(w, h)
            ox, oy = (w - m) // 2, (h - m) // 2
            line(cv, ox + 4, oy + 4, ox + m - 5, oy + m - 5, args[0])
            line(cv, ox + 4, oy + m - 5, ox + m - 5, oy + 4, args[0])
            line(cv, ox + 5, oy + 4, ox + m - 4, oy + m - 5, args[0])
            line(cv, ox + 5, oy + m - 5, ox + m - 4, oy + 4, args[0])
        elif op == "plus":
            rect(cv, w // 2 - 1, h // 4, 2, h // 2, args[0])
            rect(cv, w // 4, h // 2 - 1, w // 2, 2, args[0])
        elif op == "minus":
            rect(cv, w // 4, h // 2 - 1, w // 2, 2, args[0])
        elif op == "tick":
            m = min(w, h)
            ox, oy = (w - m) // 2 if w < 2 * h else 4, (h - m) // 2
            line(cv, ox + 3, oy + m // 2, ox + m // 2 - 1, oy + m - 5, args[0])
            line(cv, ox + m // 2 - 1, oy + m - 5, ox + m - 4, oy + 4, args[0])
            line(cv, ox + 3, oy + m // 2 + 1, ox + m // 2 - 1, oy + m - 4, args[0])
            line(cv, ox + m // 2 - 1, oy + m - 4, ox + m - 4, oy + 5, args[0])
        elif op == "circle":
            round_shape(cv, args[0], False)
        elif op == "disc":
            round_shape(cv, args[0], True)
        elif op == "face":
            face(cv, args[0])
        elif op == "glass":
            glass(cv, int(args[0]))
        elif op == "pointer":
            pointer(cv, args[0])
        elif op == "hline":
            rect(cv, 2, int(args[0]), w - 4, 1, args[1])
        elif op == "vline":
            rect(cv, int(args[0]), 2, 1, h - 4, args[1])
        elif op == "rect":
            rect(cv, int(args[0]), int(args[1]), int(args[2]), int(args[3]), args[4])
        elif op == "hexagon":
            hexagon(cv, args[0], args[1])
        else:
            raise SystemExit(f"{name}: unknown drawing step {op!r}")
    return cv


def xpm_text(name, cv):
    used = sorted({c for row in cv for c in row})
    ident = os.path.splitext(name)[0].replace("-", "_")
    lines = ["/* XPM */", f"static char *{ident}[] = {{",
             f'"{len(cv[0])} {len(cv)} {len(used)} 1",']
    for c in used:
        lines.append(f'"{c} c {COLOURS[c]}",')
    for j, row in enumerate(cv):
        lines.append('"' + "".join(row) + '"' + ("," if j < len(cv) - 1 else ""))
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "pixmaps"
    os.makedirs(out, exist_ok=True)
    names = set()
    for name, w, h, recipe in PICTURES:
        if name in names:
            raise SystemExit(f"{name} is listed twice")
        names.add(name)
        with open(os.path.join(out, name), "w") as f:
            f.write(xpm_text(name, draw(name, w, h, recipe)))
    # The list of names, for the test that loads every picture.
    with open(os.path.join(out, "pictures.txt"), "w") as f:
        for name, *_ in PICTURES:
            f.write(name + "\n")
    print(f"{len(PICTURES)} pictures written to {out}")


if __name__ == "__main__":
    main()
