<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>MessageDlg</name>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>エラー</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>情報</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>確認</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>はい(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>いいえ(&amp;N)</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>ｷｬﾝｾﾙ</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>MprisTexts</name>
    <message>
        <source>Pelmoraは動作中です</source>
        <translation>Pelmora is running</translation>
    </message>
    <message>
        <source>通知領域（システムトレイ）が見つからないため、アイコンを表示できません。再生・一時停止・曲送りは、デスクトップのメディアコントロールやキーボードのメディアキーで操作できます。アイコンを表示するには、通知領域を追加してください（GNOMEの場合はAppIndicator拡張機能）。</source>
        <translation>There is no notification area (system tray) to show its icon in. Play, pause and skip tracks from the desktop's media controls or the keyboard's media keys. To see the icon, add a notification area (on GNOME, the AppIndicator extension).</translation>
    </message>
    <message>
        <source>トラック %1</source>
        <translation>Track %1</translation>
    </message>
</context>
<context>
    <name>TListForm</name>
    <message>
        <source>リストから選曲</source>
        <translation>Choose a Track</translation>
    </message>
</context>
<context>
    <name>TPropertyForm</name>
    <message>
        <source>Pelmoraのプロパティ</source>
        <translation>Pelmora Properties</translation>
    </message>
    <message>
        <source>再生(&amp;P)</source>
        <translation>&amp;Play</translation>
    </message>
    <message>
        <source>停止(&amp;S)</source>
        <translation>&amp;Stop</translation>
    </message>
    <message>
        <source>一時停止(&amp;U)</source>
        <translation>Pa&amp;use</translation>
    </message>
    <message>
        <source>次の曲(&amp;N)</source>
        <translation>&amp;Next Track</translation>
    </message>
    <message>
        <source>前の曲(&amp;V)</source>
        <translation>Pre&amp;vious Track</translation>
    </message>
    <message>
        <source>リストから選曲(&amp;L)</source>
        <translation>Choose from &amp;List</translation>
    </message>
    <message>
        <source>シャッフル(&amp;F)</source>
        <translation>Shu&amp;ffle</translation>
    </message>
    <message>
        <source>リピート(&amp;R)</source>
        <translation>&amp;Repeat Track</translation>
    </message>
    <message>
        <source>全曲リピート(&amp;A)</source>
        <translation>Repeat &amp;All</translation>
    </message>
    <message>
        <source>CDの取り出し(&amp;E)</source>
        <translation>&amp;Eject</translation>
    </message>
    <message>
        <source>シャットダウン</source>
        <translation>Shut Down</translation>
    </message>
    <message>
        <source>再起動</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>Windows9xの再起動</source>
        <translation>Restart Windows 9x</translation>
    </message>
    <message>
        <source>ログオフ</source>
        <translation>Log Out</translation>
    </message>
    <message>
        <source>プロパティ(&amp;R)</source>
        <translation>&amp;Properties</translation>
    </message>
    <message>
        <source>Pelmoraの終了(&amp;X)</source>
        <translation>&amp;Quit Pelmora</translation>
    </message>
    <message>
        <source>CDPlayerの設定</source>
        <translation>CD Player</translation>
    </message>
    <message>
        <source>CDドライブの設定</source>
        <translation>CD Drive</translation>
    </message>
    <message>
        <source>使用CDドライブ</source>
        <translation>Drive to use:</translation>
    </message>
    <message>
        <source>CDの取り出しは常にCDを取り出す</source>
        <translation>Eject always opens the drive</translation>
    </message>
    <message>
        <source>(ｷｬﾃﾞｨﾀｲﾌﾟやｽﾛｯﾄｲﾝﾀｲﾌﾟ等のCDﾄﾞﾗｲﾌﾞを使用している場合)</source>
        <translation>(for caddy, slot-loading and similar drives)</translation>
    </message>
    <message>
        <source>CDの挿入を関知したら自動的に再生する</source>
        <translation>Play a CD as soon as it is inserted</translation>
    </message>
    <message>
        <source>音楽CD以外でもCD-DAを使用していれば自動的に再生する</source>
        <translation>Also play other discs that have CD audio tracks</translation>
    </message>
    <message>
        <source>起動時に音楽CDが挿入されている場合は再生する</source>
        <translation>Play the music CD already in the drive at start-up</translation>
    </message>
    <message>
        <source>右クリックの設定</source>
        <translation>Right-Click Menu</translation>
    </message>
    <message>
        <source>右クリックメニューの設定</source>
        <translation>Right-Click Menu</translation>
    </message>
    <message>
        <source>コンピュータのシャットダウンを追加する</source>
        <translation>Show “Shut Down”</translation>
    </message>
    <message>
        <source>コンピュータの再起動を追加する</source>
        <translation>Show “Restart”</translation>
    </message>
    <message>
        <source>Windows9xの再起動を追加する</source>
        <translation>Show “Restart Windows 9x”</translation>
    </message>
    <message>
        <source>Windowsからログオフを追加する</source>
        <translation>Show “Log Out”</translation>
    </message>
    <message>
        <source>確認ダイアログを表示する</source>
        <translation>Ask for confirmation</translation>
    </message>
    <message>
        <source>カタカナは半角を使用する</source>
        <translation>Half-width katakana (Japanese menus only)</translation>
    </message>
    <message>
        <source>その他の設定</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>チップヘルプ表示の設定</source>
        <translation>Tooltip</translation>
    </message>
    <message>
        <source>時間表示の設定</source>
        <translation>Time shown:</translation>
    </message>
    <message>
        <source>トラック経過時間</source>
        <translation>Track elapsed</translation>
    </message>
    <message>
        <source>トラック残り時間</source>
        <translation>Track remaining</translation>
    </message>
    <message>
        <source>総経過時間</source>
        <translation>Disc elapsed</translation>
    </message>
    <message>
        <source>総残り時間</source>
        <translation>Disc remaining</translation>
    </message>
    <message>
        <source>表示しない</source>
        <translation>None</translation>
    </message>
    <message>
        <source>CDタイトルを表示する</source>
        <translation>Show the CD title</translation>
    </message>
    <message>
        <source>左クリックメニューの設定</source>
        <translation>Left-Click Menu</translation>
    </message>
    <message>
        <source>バージョン情報</source>
        <translation>About</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>設定の更新</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source><byte value="xd"/>
シャットダウンしてもよろしいですか？</source>
        <translation><byte value="xd"/>
Are you sure you want to shut down the computer?</translation>
    </message>
    <message>
        <source><byte value="xd"/>
コンピュータを再起動してもよろしいですか？</source>
        <translation><byte value="xd"/>
Are you sure you want to restart the computer?</translation>
    </message>
    <message>
        <source><byte value="xd"/>
Windowsを再起動してもよろしいですか？</source>
        <translation><byte value="xd"/>
Are you sure you want to restart Windows?</translation>
    </message>
    <message>
        <source><byte value="xd"/>
Windowsからログオフしてもよろしいですか？</source>
        <translation><byte value="xd"/>
Are you sure you want to log out?</translation>
    </message>
    <message>
        <source>ﾘﾋﾟｰﾄ(&amp;R)</source>
        <translation>&amp;Repeat Track</translation>
    </message>
    <message>
        <source>全曲ﾘﾋﾟｰﾄ(&amp;A)</source>
        <translation>Repeat &amp;All</translation>
    </message>
    <message>
        <source>ｼｬｯﾌﾙ(&amp;F)</source>
        <translation>Shu&amp;ffle</translation>
    </message>
    <message>
        <source>ｼｬｯﾄﾀﾞｳﾝ</source>
        <translation>Shut Down</translation>
    </message>
    <message>
        <source>ﾛｸﾞｵﾌ</source>
        <translation>Log Out</translation>
    </message>
    <message>
        <source>ﾌﾟﾛﾊﾟﾃｨ(&amp;R)</source>
        <translation>&amp;Properties</translation>
    </message>
</context>
</TS>
