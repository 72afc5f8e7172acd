# The /S benchmarks' board, for bench/*.sh to source: a user file's import
# lines with realistic names (a few hundred first names x a few thousand
# last names, mixed case, from a fixed seed) and a RATIO.BBS naming every
# user once in another order, half of them in capitals.

# First names, and last names made of a root and an ending; a few get a Mc
# or O' in front.
FIRST="Aaron Abigail Adam Adrian Agnes Alan Albert Alex Alfred Alice Alison
Allan Amanda Amber Amy Andrea Andrew Angela Anita Ann Anna Anne Anthony
Antonio Arthur Audrey Barbara Barry Beatrice Ben Bernard Betty Beverly Bill
Bob Bonnie Brad Brenda Brian Bruce Bryan Carl Carla Carlos Carmen Carol
Caroline Carrie Catherine Cecil Charles Charlie Cheryl Chris Christine
Christopher Cindy Claire Clara Clarence Claude Clifford Clyde Colin Connie
Craig Crystal Curtis Cynthia Dale Dan Daniel Danny Darlene Darren Dave David
Dawn Dean Debbie Deborah Denise Dennis Derek Diana Diane Dolores Don Donald
Donna Doris Dorothy Doug Douglas Duane Dwight Earl Eddie Edgar Edith Edna
Edward Edwin Eileen Elaine Eleanor Elizabeth Ellen Elmer Emily Emma Eric
Erica Ernest Esther Ethel Eugene Eva Evelyn Floyd Frances Francis Frank
Fred Frederick Gail Gary Gene George Georgia Gerald Geraldine Gilbert Gina
Gladys Glen Glenn Gloria Gordon Grace Greg Gregory Harold Harry Harvey Hazel
Heather Helen Henry Herbert Herman Holly Howard Hugh Ian Irene Isabel Jack
Jacob Jacqueline James Jamie Jane Janet Janice Jason Jean Jeanne Jeff
Jeffrey Jennifer Jeremy Jerome Jerry Jesse Jessica Jill Jim Jimmy Joan
Joanne Joe Joel John Johnny Jon Jonathan Joseph Josephine Joshua Joyce Juan
Judith Judy Julia Julie June Justin Karen Karl Kate Katherine Kathleen Kathy
Keith Kelly Ken Kenneth Kevin Kim Kirk Kurt Larry Laura Lawrence Leah Lee
Leo Leon Leonard Leroy Leslie Lester Lewis Lillian Linda Lisa Lloyd Lois
Lorraine Louis Louise Lucille Lucy Luis Lynn Malcolm Manuel Marcia Margaret
Maria Marian Marie Marilyn Mario Marion Marjorie Mark Marlene Marsha Martha
Martin Marvin Mary Matthew Maureen Maurice Max Megan Melissa Melvin Michael
Michele Michelle Mike Mildred Milton Miriam Mitchell Monica Morris Nancy
Nathan Neil Nellie Nicholas Nicole Norma Norman Oliver Oscar Pamela Patricia
Patrick Paul Paula Pauline Peggy Peter Philip Phyllis Rachel Ralph Randall
Randy Ray Raymond Rebecca Regina Rex Rhonda Richard Rick Rita Robert Roberta
Robin Rodney Roger Ron Ronald Rose Ross Roy Ruby Russell Ruth Ryan Sally Sam
Samuel Sandra Sara Sarah Scott Sean Sharon Sheila Shirley Sidney Stanley
Stella Stephanie Stephen Steve Steven Stuart Sue Susan Suzanne Sylvia Ted
Teresa Terry Thelma Theodore Theresa Thomas Tim Timothy Tina Todd Tom Tony
Tracy Travis Troy Valerie Vera Vernon Veronica Victor Victoria Vincent
Viola Virgil Virginia Vivian Wade Wallace Walter Wanda Warren Wayne Wendy
Wesley Willard William Willie Wilma Yvonne Zachary"
ROOTS="Ash Ather Bar Bel Black Brad Bram Brook Burn Cald Carl Chad Chester
Clay Cran Dal Dun East Elm Fair Farn Fox Gar Glad Glen Gold Green Grey Hal
Ham Har Hart Haw Hay Hol Holt Kel Ken Kings Lang Lock Mar Mid Mil Mor New
Nor Oak Pem Pen Rad Red Rid Rock Ross Rut Sand Shel Sher Stan Stock Sum Sut
Thorn Tref Wal War Wat Wes West Whit Wick Wil Win Wood York"
ENDINGS="ton ley wood field ford well man son by wick worth er ridge more
land stead bury ham den dale brook cott hurst ling shaw sley stone thorpe
wright bourne croft ings ell ett ick ins ard ock ey rick mond row gate wald"

# make_board DIR N: DIR/users.tsv (import lines) and DIR/RATIO.BBS. The
# random numbers are our own (Park-Miller), so every awk gives one board.
make_board() {
  awk -v n="$2" -v first="$FIRST" -v roots="$ROOTS" -v endings="$ENDINGS" \
      -v users="$1/users.tsv" -v ratio="$1/RATIO.BBS" '
    function rnd() { seed = (seed * 16807) % 2147483647; return seed / 2147483647 }
    function pick(k) { return int(rnd() * k) + 1 }
    BEGIN {
      seed = 20240613
      nf = split(first, fn, /[ \n]+/)
      nr = split(roots, rt, /[ \n]+/)
      ne = split(endings, en, /[ \n]+/)
      count = 0
      while (count < n) {
        last = rt[pick(nr)] en[pick(ne)]
        r = rnd()
        if (r < 0.06) last = "Mc" last
        else if (r < 0.09) last = "O\047" last
        name = fn[pick(nf)] " " last
        r = rnd()
        if (r < 0.15) name = toupper(name)
        else if (r < 0.20) name = tolower(name)
        if (toupper(name) in seen) continue
        seen[toupper(name)] = 1
        count++
        nm[count] = name
        printf "%s\t%s\t%d\t%d\t%d\t%d\t0\n", name, (count % 3 ? "R" : "S"), count % 500,
               count % 1700, count % 9, count % 11 > users
      }
      for (i = 1; i <= n; i++) order[i] = i
      for (i = n; i > 1; i--) { j = pick(i); t = order[i]; order[i] = order[j]; order[j] = t }
      for (i = 1; i <= n; i++) {
        name = nm[order[i]]
        if (rnd() < 0.5) name = toupper(name)
        printf "%s|%d|%d\r\n", name, int(rnd() * 65536), int(rnd() * 65536) > ratio
      }
    }'
}
