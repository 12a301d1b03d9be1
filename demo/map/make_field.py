#!/usr/bin/env python3
"""Writes field.tmx, the demo's field map, beside this script.

The map is committed; run this again after changing it. The output depends
only on this file and zlib's level-9 output (no times, no random source).

A 16x16 field of isometric cells of 64x32 drawn from image/iso_tiles.png
(qvdemogen), copied by the demo build to data/map/img/ where maps look for
tilesets. The field starts one cell from the map's corner: row 0 and column 0
stay empty. Map entries are drawn in bands of their position truncated toward
zero, and a cell of row or column 0 sits at -0.5, in the same band as the
cells of row or column 1; walls there would be drawn after an actor walking
beside them and hide it.
  ground  CSV; marked "background": nothing on it blocks a walker.
  walls   base64 + zlib; the wall tile carries "collision" 1.
Map properties name where the field script places its actors (cells as
column,row): player_col/player_row and crystal_col/crystal_row. Walking
right from the start meets the short wall two cells before it; the crystal
lies straight down from where that walk stops. The path tiles show the way.
"""
import base64
import os
import struct
import zlib

FIELD = 16
SIZE = FIELD + 1  # the empty row 0 and column 0
FIRST, LAST = 1, FIELD  # the field's rows and columns
GRASS, FLOWERS, PATH, WALL = 1, 2, 3, 4  # gids: tile ids 0-3 of iso_tiles.png
PLAYER = (6, 8)
CRYSTAL = (9, 11)


def ground():
    cells = []
    for row in range(SIZE):
        for col in range(SIZE):
            on_way_right = row == PLAYER[1] and PLAYER[0] <= col <= CRYSTAL[0]
            on_way_down = col == CRYSTAL[0] and PLAYER[1] <= row <= CRYSTAL[1]
            if row < FIRST or col < FIRST:
                cells.append(0)
            elif on_way_right or on_way_down:
                cells.append(PATH)
            elif ((col - FIRST) * 7 + (row - FIRST) * 3) % 11 == 0:
                cells.append(FLOWERS)
            else:
                cells.append(GRASS)
    return cells


def walls():
    cells = []
    for row in range(SIZE):
        for col in range(SIZE):
            inside = FIRST <= row <= LAST and FIRST <= col <= LAST
            border = inside and (row in (FIRST, LAST) or col in (FIRST, LAST))
            inner = col == PLAYER[0] + 4 and PLAYER[1] - 2 <= row <= PLAYER[1]  # a short wall right of the start
            cells.append(WALL if border or inner else 0)
    return cells


def csv(cells):
    rows = [",".join(str(c) for c in cells[r * SIZE:(r + 1) * SIZE]) for r in range(SIZE)]
    return ",\n".join(rows)


def base64_zlib(cells):
    raw = b"".join(struct.pack("<I", c) for c in cells)
    return base64.b64encode(zlib.compress(raw, 9)).decode("ascii")


def main():
    text = f"""<?xml version="1.0" encoding="UTF-8"?>
<map version="1.0" orientation="isometric" width="{SIZE}" height="{SIZE}" tilewidth="64" tileheight="32">
 <properties>
  <property name="player_col" value="{PLAYER[0]}"/>
  <property name="player_row" value="{PLAYER[1]}"/>
  <property name="crystal_col" value="{CRYSTAL[0]}"/>
  <property name="crystal_row" value="{CRYSTAL[1]}"/>
 </properties>
 <tileset firstgid="1" name="iso_tiles" tilewidth="64" tileheight="64">
  <image source="img/iso_tiles.png" width="256" height="64"/>
  <tile id="3">
   <properties>
    <property name="collision" value="1"/>
   </properties>
  </tile>
 </tileset>
 <layer name="ground" width="{SIZE}" height="{SIZE}">
  <properties>
   <property name="background" value="1"/>
  </properties>
  <data encoding="csv">
{csv(ground())}
</data>
 </layer>
 <layer name="walls" width="{SIZE}" height="{SIZE}">
  <data encoding="base64" compression="zlib">
   {base64_zlib(walls())}
  </data>
 </layer>
</map>
"""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "field.tmx")
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


if __name__ == "__main__":
    main()
