# Sourced by the window checks: `desktop plain|collectibles` sets the X
# desktop to the map, with collectibles on it or without.
map=#28783c
collectible=#28c83c
# The desktop as one 64 pixel tile repeated, in the map's colour, with a
# 10 pixel collectible in each tile from 20 to 30 when $1 says so.
desktop() {
    {
        echo "#define tile_width 64"
        echo "#define tile_height 64"
        echo "static unsigned char tile_bits[] = {"
        for row in $(seq 0 63); do
            for byte in $(seq 0 7); do
                bits=0
                if [[ $1 == collectibles ]] && ((row >= 20 && row < 30)); then
                    for bit in $(seq 0 7); do
                        column=$((byte * 8 + bit))
                        ((column >= 20 && column < 30)) && bits=$((bits | 1 << bit))
                    done
                fi
                printf '0x%02x,' "$bits"
            done
        done
        echo "};"
    } >tile.xbm
    xsetroot -bitmap tile.xbm -fg "$collectible" -bg "$map"
}
